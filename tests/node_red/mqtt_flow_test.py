"""The Node-RED MQTT example flow (doc/examples/node-red-mqtt-flow.json) run
headless against a broker on 127.0.0.1, with rackfs-mqtt bridging the
daemon's tree over the simulated rack: what the flow commands must reach
the rack's wire, and its heartbeat must restart the daemon's watchdog.

Environment: RACKFS_BINARY, RACKFS_SIM, RACKFS_MQTT, RACKFS_SOURCE_DIR and
RACKFS_NODE_RED. Exits 77 (skipped) without node-red, mosquitto, root or
/dev/fuse."""

import json
import os
import signal
import sys
import time
import unittest

import node_red_support as nr
from node_red_support import SET_UP, support

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mqtt"))
import mqtt_support as mq  # noqa: E402

RACKFS = os.environ.get("RACKFS_BINARY", "")
SIM = os.environ.get("RACKFS_SIM", "")
BRIDGE = os.environ.get("RACKFS_MQTT", "")
SOURCE = os.environ.get("RACKFS_SOURCE_DIR", "")
NODE_RED = os.environ.get("RACKFS_NODE_RED", "")
FLOW = os.path.join(SOURCE, "doc", "examples", "node-red-mqtt-flow.json")
PREFIX = "rackfs/board1"  # the flow's


class MqttFlowTest(unittest.TestCase):
    def test_flow_drives_the_rack_through_the_bridge(self):
        directory = support.scratch_directory(self.addCleanup)
        transcript = os.path.join(directory, "transcript")
        wire = nr.Wire(transcript,
                       lambda: f"{self.node_red.describe()}\n{self.bridge.describe()}")
        tree = os.path.join(directory, "io")
        began = time.monotonic()
        rack_options = ["-t", transcript,
                        "-m", "digital-output 0", "-m", "digital-input 0 levels=0xFFEF",
                        "-m", "analog-output 0", "-m", "analog-input 0 codes=8800,0,0,0"]
        with support.simulated_rack(SIM, directory, *rack_options) as rack, \
                mq.broker(directory) as broker:
            rack_mount = rack.argv[-1]
            argv = [RACKFS, "--watchdog", "3", tree] + [
                support.bus(rack_mount, n) for n in (1, 2, 3)]
            with support.started(argv, tree, f"Created filesystem at {tree}.\n") as daemon:
                self.bridge = support.Program([BRIDGE, "-b", f"mqtt://127.0.0.1:{broker.port}",
                                               "-p", PREFIX, tree])
                self.addCleanup(self.bridge.kill)
                with open(FLOW, encoding="utf-8") as f:
                    flow = json.load(f)
                for node in flow:
                    if node["type"] == "mqtt-broker":  # the machine's broker
                        node["broker"], node["port"] = "127.0.0.1", str(broker.port)
                self.node_red = nr.start(NODE_RED, directory, json.dumps(flow), self.addCleanup)

                # The button (channel 4, low on the wire: pressed) and the
                # relay on channel 1; the volts of analog input 0 channel 0
                # (3.3001 V) to analog output 0 channel 0.
                after = wire.wait_for_lines([SET_UP + "W20[12 02 00] ok"])
                wire.wait_for_lines(["bus=1 W58[01 11] W58[02 70 54] ok"])
                control = os.path.join(rack_mount, "control")
                with open(control, "w", encoding="utf-8") as f:
                    f.write("set-levels 0 0xFFFF\n")  # released
                wire.wait_for_lines([SET_UP + "W20[12 00 00] ok"], after)

                # The heartbeat restarts the 3 s countdown: "left" goes up.
                def left():
                    with open(os.path.join(tree, "watchdog"), encoding="utf-8") as f:
                        return float(f.read().split("left ")[1].split()[0])
                seen = [left()]
                self.assertTrue(mq.wait_for(lambda: seen.append(left()) or seen[-1] > seen[-2],
                                            10, 0.1), seen)
                self.assertNotIn("Watchdog expired", daemon.stderr)

                self.assertIsNotNone(self.node_red.stop(signal.SIGTERM))
                log = self.node_red.stdout + self.node_red.stderr
                self.assertNotIn("[error]", log, self.node_red.describe())
                self.assertIn("Connected to broker", log)
                # Without the heartbeat the outputs go to their safe state.
                self.assertTrue(mq.wait_for(lambda: "Watchdog expired" in daemon.stderr),
                                daemon.describe())
                self.assertEqual(self.bridge.stderr, "")
        print(f"the MQTT flow over the simulated rack: {time.monotonic() - began:.1f} s")


if __name__ == "__main__":
    nr.exit_unless_runnable(NODE_RED, "mosquitto")
    unittest.main(verbosity=2)
