"""The Node-RED MQTT example flow (doc/examples/node-red-mqtt-flow.json) run
headless against a broker on 127.0.0.1, with rackfs-mqtt bridging the
daemon's tree over the simulated rack: what the flow commands must reach
the rack's wire, and its heartbeat must restart the daemon's watchdog.

Environment: RACKFS_BINARY, RACKFS_SIM, RACKFS_MQTT, RACKFS_SOURCE_DIR and
RACKFS_NODE_RED. Exits 77 (skipped) without node-red, mosquitto, root or
/dev/fuse."""

import json
import os
import shutil
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "packaging"))
sys.path.insert(0, os.path.join(HERE, "..", "mqtt"))
import packaging_support as support  # noqa: E402
import mqtt_support as mq  # noqa: E402

RACKFS = os.environ.get("RACKFS_BINARY", "")
SIM = os.environ.get("RACKFS_SIM", "")
BRIDGE = os.environ.get("RACKFS_MQTT", "")
SOURCE = os.environ.get("RACKFS_SOURCE_DIR", "")
NODE_RED = os.environ.get("RACKFS_NODE_RED", "")
FLOW = os.path.join(SOURCE, "doc", "examples", "node-red-mqtt-flow.json")
PREFIX = "rackfs/board1"  # the flow's
SKIPPED = 77

SETTINGS = """module.exports = {
    httpAdminRoot: false,
    httpNodeRoot: false,
    credentialSecret: false,
    logging: { console: { level: "info" } },
};
"""
SET_UP = "bus=3 W20[00 00 00] "


class MqttFlowTest(unittest.TestCase):
    def wire(self):
        with open(self.transcript, encoding="utf-8") as f:
            return [line.split(" ", 1)[1].rstrip("\n") for line in f if " " in line]

    def wait_for_wire(self, line, after=0):
        if not mq.wait_for(lambda: line in self.wire()[after:]):
            self.fail(f"not on the wire: {line}\n" + "\n".join(self.wire()[-15:]) +
                      f"\n{self.node_red.describe()}\n{self.bridge.describe()}")
        return len(self.wire())

    def test_flow_drives_the_rack_through_the_bridge(self):
        directory = support.scratch_directory(self.addCleanup)
        self.transcript = os.path.join(directory, "transcript")
        tree = os.path.join(directory, "io")
        began = time.monotonic()
        rack_options = ["-t", self.transcript,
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
                user_dir = os.path.join(directory, "node-red")
                os.mkdir(user_dir)
                with open(FLOW, encoding="utf-8") as f:
                    flow = json.load(f)
                for node in flow:
                    if node["type"] == "mqtt-broker":  # the machine's broker
                        node["broker"], node["port"] = "127.0.0.1", str(broker.port)
                flows = os.path.join(user_dir, "flows.json")
                with open(flows, "w", encoding="utf-8") as f:
                    json.dump(flow, f)
                settings = os.path.join(user_dir, "settings.js")
                with open(settings, "w", encoding="utf-8") as f:
                    f.write(SETTINGS)
                self.node_red = support.Program(
                    [NODE_RED, "--userDir", user_dir, "--settings", settings, flows])
                self.addCleanup(self.node_red.kill)
                self.assertTrue(self.node_red.wait_for_output("Started flows"),
                                self.node_red.describe())

                # The button (channel 4, low on the wire: pressed) and the
                # relay on channel 1; the volts of analog input 0 channel 0
                # (3.3001 V) to analog output 0 channel 0.
                after = self.wait_for_wire(SET_UP + "W20[12 02 00] ok")
                self.wait_for_wire("bus=1 W58[01 11] W58[02 70 54] ok")
                control = os.path.join(rack_mount, "control")
                with open(control, "w", encoding="utf-8") as f:
                    f.write("set-levels 0 0xFFFF\n")  # released
                self.wait_for_wire(SET_UP + "W20[12 00 00] ok", after)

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
    if not support.can_mount():
        print("skipped: needs root and /dev/fuse")
        sys.exit(SKIPPED)
    if not NODE_RED or not os.access(NODE_RED, os.X_OK) or shutil.which("node") is None:
        print(f"skipped: no node-red at '{NODE_RED}' (scripts/install-deps --node-red)")
        sys.exit(SKIPPED)
    if shutil.which("mosquitto") is None:
        print("skipped: no mosquitto (scripts/install-deps)")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
