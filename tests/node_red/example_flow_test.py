"""The Node-RED example flow (doc/examples/node-red-flow.json) run headless
over the simulated rack, with the daemon's tree where the flow expects the
service's: what it reads and writes must reach the rack's wire, in the file
nodes' default mode (append to file), and through rackfs-wait in an exec node.

Environment: RACKFS_BINARY, RACKFS_SIM, RACKFS_WAIT, RACKFS_SOURCE_DIR and
RACKFS_NODE_RED (the node-red command; scripts/install-deps --node-red
installs it). Exits 77 (skipped) without node-red, root or /dev/fuse."""

import os
import signal
import subprocess
import time
import unittest

import node_red_support as nr
from node_red_support import SET_UP, support

RACKFS = os.environ.get("RACKFS_BINARY", "")
SIM = os.environ.get("RACKFS_SIM", "")
WAIT_TOOL = os.environ.get("RACKFS_WAIT", "")
SOURCE = os.environ.get("RACKFS_SOURCE_DIR", "")
NODE_RED = os.environ.get("RACKFS_NODE_RED", "")
FLOW = os.path.join(SOURCE, "doc", "examples", "node-red-flow.json")
# Where the flow expects the tree: the service's mount point.
SERVICE_TREE = "/run/rackfs/io"


class ExampleFlowTest(unittest.TestCase):
    def control(self, text):
        with open(os.path.join(self.rack_mount, "control"), "w", encoding="utf-8") as f:
            f.write(text + "\n")

    def test_flow_switches_outputs_reads_inputs_and_follows_a_change(self):
        directory = support.scratch_directory(self.addCleanup)
        transcript = os.path.join(directory, "transcript")
        wire = nr.Wire(transcript, lambda: self.node_red.describe())
        tree = os.path.join(directory, "io")
        began = time.monotonic()
        rack_options = ["-t", transcript,
                        "-m", "digital-output 0", "-m", "digital-input 0 levels=0xFFF7",
                        "-m", "analog-output 0", "-m", "analog-input 0 codes=8800,0,0,0"]
        with support.simulated_rack(SIM, directory, *rack_options) as rack:
            self.rack_mount = rack.argv[-1]
            argv = [RACKFS, tree] + [support.bus(self.rack_mount, n) for n in (1, 2, 3)]
            with support.started(argv, tree, f"Created filesystem at {tree}.\n") as daemon:
                with open(FLOW, encoding="utf-8") as f:
                    flow = f.read().replace(SERVICE_TREE, tree)
                env = {**os.environ,
                       "PATH": os.path.dirname(WAIT_TOOL) + os.pathsep + os.environ["PATH"]}
                self.node_red = nr.start(NODE_RED, directory, flow, self.addCleanup, env)

                # At start: digital input 0 channel 3 (low on the wire: on)
                # to digital output 0 channel 0; analog input 0 channel 0
                # (3.3001 V) to analog output 0 channel 0.
                wire.wait_for_lines([SET_UP + "W20[12] R20[00 00] ok",
                                     SET_UP + "W20[12 01 00] ok"])
                wire.wait_for_lines(["bus=1 W48[01 C0 83] ok", "bus=1 W48[00] R48[22 60] ok",
                                     "bus=1 W58[01 11] W58[02 70 54] ok"])

                # rackfs-wait samples the input module once it waits.
                wire.wait_until(lambda lines: lines.count("bus=2 R20[F7 FF] ok") >= 5,
                                "the change watch sampling digital input 0")
                after = len(wire.lines())
                # The push button on channel 4, pressed and released: the
                # relay on channel 1 follows, by two writes on the file
                # node's one appending descriptor.
                self.control("set-levels 0 0xFFE7")
                after = wire.wait_for_lines([SET_UP + "W20[12 03 00] ok"], after)
                self.control("set-levels 0 0xFFF7")
                wire.wait_for_lines([SET_UP + "W20[12 01 00] ok"], after)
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
                wire.wait_for_lines([SET_UP + "W20[12 21 00] ok"], after)

                self.assertIsNotNone(self.node_red.stop(signal.SIGTERM))
                log = self.node_red.stdout + self.node_red.stderr
                self.assertNotIn("[error]", log, self.node_red.describe())
                self.assertNotIn("EINVAL", log, self.node_red.describe())
                self.assertEqual(daemon.stderr, "")
        print(f"the flow over the simulated rack: {time.monotonic() - began:.1f} s")


if __name__ == "__main__":
    nr.exit_unless_runnable(NODE_RED)
    unittest.main(verbosity=2)
