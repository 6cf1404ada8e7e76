"""What the tests of the Node-RED example flows share: node-red started
headless on a flow, the simulated rack's wire watched for the lines a flow
should cause, and the checks that skip a test where its tools are missing."""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
import packaging_support as support  # noqa: E402

SKIPPED = 77

# No editor, no HTTP server: the flow alone.
SETTINGS = """module.exports = {
    httpAdminRoot: false,
    httpNodeRoot: false,
    credentialSecret: false,
    logging: { console: { level: "info" } },
};
"""

# The wire when a flow writes a digital output: one channel write is a read
# of the word, then its write, each with the module's set-up.
SET_UP = "bus=3 W20[00 00 00] "


class Wire:
    """The simulated rack's transcript, its lines without their times. A wait
    that ends without what it waits for fails with the wire's last lines and
    what `describe` says (the programs' output)."""

    def __init__(self, transcript, describe):
        self.transcript = transcript
        self.describe = describe

    def lines(self):
        with open(self.transcript, encoding="utf-8") as f:
            return [line.split(" ", 1)[1].rstrip("\n") for line in f if " " in line]

    def wait_until(self, predicate, what, timeout=support.WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.lines()):
                return
            time.sleep(0.05)
        raise AssertionError(f"not on the wire: {what}\nwire:\n" +
                             "\n".join(self.lines()[-20:]) + f"\n{self.describe()}")

    def wait_for_lines(self, lines, after=0):
        """Until the wire holds these lines in this order, from index `after`
        on; the index past the last of them."""
        found = []

        def holds(wire):
            found.clear()
            at = after
            for line in lines:
                try:
                    at = wire.index(line, at) + 1
                except ValueError:
                    return False
            found.append(at)
            return True

        self.wait_until(holds, lines)
        return found[0]


def start(node_red, directory, flow, add_cleanup, env=None):
    """node-red on the flow (its JSON text), with a user directory of its own
    in `directory`, killed by the cleanup; the program once it has started
    the flow."""
    user_dir = os.path.join(directory, "node-red")
    os.mkdir(user_dir)
    flows = os.path.join(user_dir, "flows.json")
    with open(flows, "w", encoding="utf-8") as f:
        f.write(flow)
    settings = os.path.join(user_dir, "settings.js")
    with open(settings, "w", encoding="utf-8") as f:
        f.write(SETTINGS)
    program = support.Program([node_red, "--userDir", user_dir, "--settings", settings, flows],
                              env=env)
    add_cleanup(program.kill)
    if not program.wait_for_output("Started flows"):
        raise AssertionError(f"the flow did not start:\n{program.describe()}")
    return program


def exit_unless_runnable(node_red, *programs):
    """Exits SKIPPED, saying why, without root and /dev/fuse, node-red and
    node, or any of the other programs."""
    if not support.can_mount():
        print("skipped: needs root and /dev/fuse")
        sys.exit(SKIPPED)
    if not node_red or not os.access(node_red, os.X_OK) or shutil.which("node") is None:
        print(f"skipped: no node-red at '{node_red}' (scripts/install-deps --node-red)")
        sys.exit(SKIPPED)
    for program in programs:
        if shutil.which(program) is None:
            print(f"skipped: no {program} (scripts/install-deps)")
            sys.exit(SKIPPED)
