"""The Node-RED example flow (doc/examples/node-red-flow.json) run headless
over the simulated rack, with the daemon's tree where the flow expects the
service's: what it reads and writes must reach the rack's wire, in the file
nodes' default mode (append to file), and through rackfs-wait in an exec node.

Environment: RACKFS_BINARY, RACKFS_SIM, RACKFS_WAIT, RACKFS_SOURCE_DIR and
RACKFS_NODE_RED (the node-red command; scripts/install-deps --node-red
installs it). Exits 77 (skipped) without node-red, root or /dev/fuse."""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
import packaging_support as support  # noqa: E402

RACKFS = os.environ.get("RACKFS_BINARY", "")
SIM = os.environ.get("RACKFS_SIM", "")
WAIT_TOOL = os.environ.get("RACKFS_WAIT", "")
SOURCE = os.environ.get("RACKFS_SOURCE_DIR", "")
NODE_RED = os.environ.get("RACKFS_NODE_RED", "")
FLOW = os.path.join(SOURCE, "doc", "examples", "node-red-flow.json")
# Where the flow expects the tree: the service's mount point.
SERVICE_TREE = "/run/rackfs/io"
SKIPPED = 77

# No editor, no HTTP server: the flow alone.
SETTINGS = """module.exports = {
    httpAdminRoot: false,
    httpNodeRoot: false,
    credentialSecret: false,
    logging: { console: { level: "info" } },
};
"""

# The wire when the flow writes: one channel write is a read of the word,
# then its write, each with the module's set-up.
SET_UP = "bus=3 W20[00 00 00] "


class ExampleFlowTest(unittest.TestCase):
    def wire(self):
        with open(self.transcript, encoding="utf-8") as f:
            return [line.split(" ", 1)[1].rstrip("\n") for line in f if " " in line]

    def wait_for_wire(self, predicate, what, timeout=support.WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.wire()):
                return
            time.sleep(0.05)
        self.fail(f"not on the wire: {what}\nwire:\n" + "\n".join(self.wire()[-20:]) +
                  f"\n{self.node_red.describe()}")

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

        self.wait_for_wire(holds, lines)
        return found[0]

    def control(self, text):
        with open(os.path.join(self.rack_mount, "control"), "w", encoding="utf-8") as f:
            f.write(text + "\n")

    def test_flow_switches_outputs_reads_inputs_and_follows_a_change(self):
        directory = support.scratch_directory(self.addCleanup)
        self.transcript = os.path.join(directory, "transcript")
        tree = os.path.join(directory, "io")
        began = time.monotonic()
        rack_options = ["-t", self.transcript,
                        "-m", "digital-output 0", "-m", "digital-input 0 levels=0xFFF7",
                        "-m", "analog-output 0", "-m", "analog-input 0 codes=8800,0,0,0"]
        with support.simulated_rack(SIM, directory, *rack_options) as rack:
            self.rack_mount = rack.argv[-1]
            argv = [RACKFS, tree] + [support.bus(self.rack_mount, n) for n in (1, 2, 3)]
            with support.started(argv, tree, f"Created filesystem at {tree}.\n") as daemon:
                user_dir = os.path.join(directory, "node-red")
                os.mkdir(user_dir)
                with open(FLOW, encoding="utf-8") as f:
                    flow = f.read().replace(SERVICE_TREE, tree)
                flows = os.path.join(user_dir, "flows.json")
                with open(flows, "w", encoding="utf-8") as f:
                    f.write(flow)
                settings = os.path.join(user_dir, "settings.js")
                with open(settings, "w", encoding="utf-8") as f:
                    f.write(SETTINGS)
                env = {**os.environ,
                       "PATH": os.path.dirname(WAIT_TOOL) + os.pathsep + os.environ["PATH"]}
                self.node_red = support.Program(
                    [NODE_RED, "--userDir", user_dir, "--settings", settings, flows], env=env)
                self.addCleanup(self.node_red.kill)
                self.assertTrue(self.node_red.wait_for_output("Started flows"),
                                self.node_red.describe())

                # At start: digital input 0 channel 3 (low on the wire: on)
                # to digital output 0 channel 0; analog input 0 channel 0
                # (3.3001 V) to analog output 0 channel 0.
                self.wait_for_lines([SET_UP + "W20[12] R20[00 00] ok",
                                     SET_UP + "W20[12 01 00] ok"])
                self.wait_for_lines(["bus=1 W48[01 C0 83] ok", "bus=1 W48[00] R48[22 60] ok",
                                     "bus=1 W58[01 11] W58[02 70 54] ok"])

                # rackfs-wait samples the input module once it waits.
                self.wait_for_wire(lambda wire: sum(line == "bus=2 R20[F7 FF] ok"
                                                    for line in wire) >= 5,
                                   "the change watch sampling digital input 0")
                after = len(self.wire())
                # The push button on channel 4, pressed and released: the
                # relay on channel 1 follows, by two writes on the file
                # node's one appending descriptor.
                self.control("set-levels 0 0xFFE7")
                after = self.wait_for_lines([SET_UP + "W20[12 03 00] ok"], after)
                self.control("set-levels 0 0xFFF7")
                self.wait_for_lines([SET_UP + "W20[12 01 00] ok"], after)
                with open(os.path.join(tree, "digital-output/0/state.txt"),
                          encoding="utf-8") as f:
                    self.assertEqual(f.read(), "0000000000000001\n")
                with open(os.path.join(tree, "analog-output/0/channel/0/volts.txt"),
                          encoding="utf-8") as f:
                    self.assertEqual(f.read(), "3.2991\n")

                # Node's own appending write, as scripts use it.
                subprocess.run(["node", "-e", "require('fs').appendFileSync(process.argv[1], '1')",
                                os.path.join(tree, "digital-output/0/channel/5/state.txt")],
                               check=True, timeout=support.WAIT)
                self.wait_for_lines([SET_UP + "W20[12 21 00] ok"], after)

                self.assertIsNotNone(self.node_red.stop(signal.SIGTERM))
                log = self.node_red.stdout + self.node_red.stderr
                self.assertNotIn("[error]", log, self.node_red.describe())
                self.assertNotIn("EINVAL", log, self.node_red.describe())
                self.assertEqual(daemon.stderr, "")
        print(f"the flow over the simulated rack: {time.monotonic() - began:.1f} s")


if __name__ == "__main__":
    if not support.can_mount():
        print("skipped: needs root and /dev/fuse")
        sys.exit(SKIPPED)
    if not NODE_RED or not os.access(NODE_RED, os.X_OK) or shutil.which("node") is None:
        print(f"skipped: no node-red at '{NODE_RED}' (scripts/install-deps --node-red)")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
