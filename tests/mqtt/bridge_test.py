"""rackfs-mqtt against a real broker over the simulated rack and the mounted
daemon: the topics, commands checked on the rack's wire, the will, modules
unplugged, the broker and the daemon restarted, TLS, passwords, discovery,
the watchdog relay and hostile messages.

Environment: RACKFS_BINARY, RACKFS_SIM, RACKFS_MQTT. Exits 77 (skipped)
without root, /dev/fuse, a private mount namespace or mosquitto."""

import json
import re
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "packaging"))
import packaging_support as support  # noqa: E402
import mqtt_support as mq  # noqa: E402

RACKFS = os.environ.get("RACKFS_BINARY", "")
SIM = os.environ.get("RACKFS_SIM", "")
BRIDGE = os.environ.get("RACKFS_MQTT", "")
PAGE = os.path.join(os.environ.get("RACKFS_SOURCE_DIR", ""), "doc", "rackfs-mqtt.1")
SKIPPED = 77
P = "rackfs/test"

RACK = ["-m", "digital-output 0", "-m", "digital-input 0 levels=0xFFF7",
        "-m", "analog-output 0", "-m", "analog-input 0 codes=8800,0,0,0"]
TABLE = """pump    digital-output/0/channel/3
relays  digital-output/0
door    digital-input/0/channel/5
tank    analog-input/0/channel/0
valve   analog-output/0/channel/1
"""
# Every channel of the rack above, with the file its state is read from.
CHANNELS = ([(f"digital-output/0/channel/{c}", "state.txt") for c in range(16)] +
            [(f"digital-input/0/channel/{c}", "state.txt") for c in range(16)] +
            [(f"analog-output/0/channel/{c}", "volts.txt") for c in range(2)] +
            [(f"analog-input/0/channel/{c}", "volts.txt") for c in range(4)])
MODULES = ["digital-output/0", "digital-input/0", "analog-output/0", "analog-input/0"]
ALIASES = {"pump": "digital-output/0/channel/3", "door": "digital-input/0/channel/5",
           "tank": "analog-input/0/channel/0", "valve": "analog-output/0/channel/1"}


class Rig:
    """The simulated rack, the daemon over it, a broker and the bridge, for
    one test; everything stopped at its cleanup."""

    def __init__(self, test, daemon_options=(), broker_extra=()):
        self.test = test
        self.directory = support.scratch_directory(test.addCleanup)
        self.transcript = os.path.join(self.directory, "transcript")
        self.tree = os.path.join(self.directory, "io")
        self.table = os.path.join(self.directory, "channels")
        with open(self.table, "w", encoding="utf-8") as f:
            f.write(TABLE)
        self.daemon_options = list(daemon_options)
        rack = support.simulated_rack(SIM, self.directory, "-t", self.transcript, *RACK)
        self.rack = rack.__enter__()
        test.addCleanup(rack.__exit__, None, None, None)
        self.rack_mount = self.rack.argv[-1]
        self.daemon = None
        self.start_daemon()
        self.broker = mq.Broker(self.directory, broker_extra).start()
        test.addCleanup(self.broker.stop)
        self.bridge = None

    def start_daemon(self):
        argv = [RACKFS, *self.daemon_options, "-c", self.table, self.tree] + [
            support.bus(self.rack_mount, n) for n in (1, 2, 3)]
        context = support.started(argv, self.tree, f"Created filesystem at {self.tree}.\n")
        self.daemon = context.__enter__()
        self.daemon_context = context
        self.test.addCleanup(self.stop_daemon)

    def stop_daemon(self):
        if self.daemon is not None:
            self.daemon.stop(signal.SIGTERM)
            self.daemon_context.__exit__(None, None, None)
            self.daemon = None

    def start_bridge(self, *options, broker=None):
        broker = broker or f"mqtt://127.0.0.1:{self.broker.port}"
        argv = [BRIDGE, "-b", broker, "-p", P, "-i", "bridge-under-test",
                "--analog-interval", "0.2", *options, self.tree]
        self.bridge = support.Program(argv)
        self.test.addCleanup(self.bridge.kill)
        return self.bridge

    def subscriber(self, patterns=(P + "/#",), **kwargs):
        s = mq.Subscriber(self.broker.port, patterns, **kwargs)
        self.test.addCleanup(s.close)
        return s

    def online(self, subscriber, timeout=mq.WAIT):
        if not subscriber.wait_for(P + "/status", "online", timeout):
            self.test.fail(f"the bridge did not come online\n{self.bridge.describe()}")

    def control(self, text):
        with open(os.path.join(self.rack_mount, "control"), "w", encoding="utf-8") as f:
            f.write(text + "\n")

    def read(self, path):
        with open(os.path.join(self.tree, path), encoding="utf-8") as f:
            return f.read().rstrip("\n")

    def wire(self):
        with open(self.transcript, encoding="utf-8") as f:
            return [line.split(" ", 1)[1].rstrip("\n") for line in f if " " in line]

    def wait_for_wire(self, predicate, what):
        if not mq.wait_for(lambda: predicate(self.wire())):
            self.test.fail(f"not on the wire: {what}\n" + "\n".join(self.wire()[-10:]))

    def wait_for_line(self, text, stream="stderr"):
        if not mq.wait_for(lambda: text in getattr(self.bridge, stream)):
            self.test.fail(f"no line {text!r}\n{self.bridge.describe()}")


class OptionsTest(unittest.TestCase):
    def test_a_wrong_option_names_itself_then_the_usage(self):
        d = support.scratch_directory(self.addCleanup)
        missing = os.path.join(d, "missing")
        cases = [
            (["--broker", "http://x", "/m"], "invalid broker 'http://x'"),
            (["-b", "mqtt://h:0", "/m"], "invalid broker 'mqtt://h:0'"),
            (["--analog-interval", "0.05", "/m"], "invalid interval '0.05'"),
            (["--analog-deadband=-1", "/m"], "invalid deadband '-1'"),
            (["-p", "a/#", "/m"], "invalid topic prefix 'a/#'"),
            (["--home-assistant=", "/m"], "invalid discovery prefix ''"),
            (["--password", "x", "/m"], "unknown option '--password'"),
            (["-u", "me", "--password-file", missing, "/m"],
             f"cannot read the password file '{missing}': No such file or directory"),
            (["--password-file", missing, "/m"], "--password-file needs --username"),
            (["--cafile", missing, "/m"], "--cafile, --cert and --key need an mqtts:// broker"),
            (["-b", "mqtts://h", "--cert", missing, "/m"], "--cert needs --key"),
            (["-b", "mqtts://h", "--cafile", missing, "/m"], f"cannot read '{missing}'"),
            (["-i"], "option '-i' needs a value"),
            ([], "no mount point given"),
            (["/m", "/n"], "unexpected argument '/n'"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                run = subprocess.run([BRIDGE, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, "")
                first, usage, end = run.stderr.split("\n")
                self.assertTrue(first.startswith("rackfs-mqtt: " + line), first)
                self.assertEqual((usage, end), ("Usage: rackfs-mqtt [options] <mountpoint>", ""))

    def test_the_manual_page_renders_and_names_every_option_of_the_help(self):
        run = subprocess.run([BRIDGE, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 0)
        options = set(re.findall(r"(--[a-z][a-z-]+)", run.stdout))
        self.assertIn("--password-file", options)
        if shutil.which("man") is None:
            self.skipTest("no man")
        page = subprocess.run(["man", "--warnings", "-l", PAGE], capture_output=True, text=True,
                              env={**os.environ, "MANWIDTH": "200"}, timeout=30)
        self.assertEqual((page.returncode, page.stderr), (0, ""))
        text = page.stdout.replace("\u2010", "-")
        for option in sorted(options):
            with self.subTest(option=option):
                self.assertIn(option, text)
        version = run.stdout.splitlines()[0].split()[-1]
        with open(PAGE, encoding="utf-8") as f:
            self.assertIn(f'"rackfs {version}"', f.read())


class TopicsTest(unittest.TestCase):
    def test_every_state_then_online_and_each_change(self):
        rig = Rig(self)
        sub = rig.subscriber()
        rig.start_bridge()
        rig.online(sub)
        messages = sub.snapshot()
        topics = [t for t, _, _ in messages]
        online_at = messages.index((P + "/status", "online", False))
        for path, file in CHANNELS:
            with self.subTest(path=path):
                self.assertIn(P + "/" + path, topics[:online_at], "published before online")
                self.assertEqual(sub.last(P + "/" + path), rig.read(f"{path}/{file}"))
        for module in MODULES:
            self.assertEqual(sub.last(f"{P}/{module}/status"), "online")
        for name, path in ALIASES.items():
            self.assertEqual(sub.last(f"{P}/by-name/{name}"), sub.last(f"{P}/{path}"))
        self.assertEqual(sub.last(P + "/by-name/relays"), rig.read("digital-output/0/state.txt"))
        self.assertEqual(sub.last(P + "/digital-input/0/channel/3"), "1")
        self.assertEqual(sub.last(P + "/analog-input/0/channel/0"), "3.3001")
        # Retained, as a late subscriber sees them.
        late = rig.subscriber()
        self.assertTrue(late.wait_for(P + "/digital-input/0/channel/3", "1"))
        self.assertTrue(all(retained for _, _, retained in late.snapshot()))

        # A digital change: the door (channel 5) opens, only it is published.
        sub.clear()
        rig.control("set-levels 0 0xFFD7")
        self.assertTrue(sub.wait_for(P + "/digital-input/0/channel/5", "1"), rig.bridge.describe())
        self.assertTrue(sub.wait_for(P + "/by-name/door", "1"))
        self.assertNotIn(P + "/digital-input/0/channel/3", [t for t, _, _ in sub.snapshot()])

        # Analog inputs: past the deadband published, within it not.
        rig.control("set-volts 0 1 5")
        self.assertTrue(sub.wait_for(P + "/analog-input/0/channel/1",
                                     rig.read("analog-input/0/channel/1/volts.txt")))
        sub.clear()
        rig.control("set-code 0 0 8801")  # 0.0004 V: inside 0.01
        rig.control("set-volts 0 2 1")
        self.assertTrue(sub.wait_for(P + "/analog-input/0/channel/2",
                                     rig.read("analog-input/0/channel/2/volts.txt")))
        self.assertEqual(sub.payloads(P + "/analog-input/0/channel/0"), [])
        self.assertEqual(rig.bridge.stderr, "")

    def test_module_unplugged_goes_offline_and_comes_back_with_fresh_values(self):
        rig = Rig(self)
        sub = rig.subscriber()
        rig.start_bridge()
        rig.online(sub)
        for kind in ("digital-input", "digital-output", "analog-input"):
            with self.subTest(kind=kind):
                sub.clear()
                rig.control(f"unplug {kind} 0")
                self.assertTrue(sub.wait_for(f"{P}/{kind}/0/status", "offline"),
                                rig.bridge.describe())
                time.sleep(0.5)  # let the bridge look again: nothing made up
                self.assertEqual([t for t, _, _ in sub.snapshot() if "/channel/" in t
                                  and t.startswith(f"{P}/{kind}/0/")], [])
                if kind == "digital-input":
                    rig.control("set-levels 0 0xFFFF")
                rig.control(f"plug {kind} 0 keep")
                self.assertTrue(sub.wait_for(f"{P}/{kind}/0/status", "online"))
                topics = [t for t, _, _ in sub.snapshot()]
                back = len(topics) - 1 - topics[::-1].index(f"{P}/{kind}/0/status")
                fresh = [t for t in topics[:back] if t.startswith(f"{P}/{kind}/0/channel/")]
                self.assertEqual(len(set(fresh)), 16 if kind.startswith("digital") else 4)
                if kind == "digital-input":  # what it reads now, not before
                    self.assertEqual(sub.last(P + "/digital-input/0/channel/3"), "0")

    def test_will_on_a_killed_bridge(self):
        rig = Rig(self)
        sub = rig.subscriber()
        rig.start_bridge()
        rig.online(sub)
        rig.bridge.stop(signal.SIGKILL)
        self.assertTrue(sub.wait_for(P + "/status", "offline"))
        # A clean stop says offline itself (no will then).
        rig.start_bridge()
        rig.online(sub)
        self.assertEqual(rig.bridge.stop(signal.SIGTERM), 0)
        self.assertTrue(sub.wait_for(P + "/status", "offline"))


class CommandsTest(unittest.TestCase):
    def test_commands_reach_the_wire_and_refusals_publish_nothing(self):
        rig = Rig(self)
        sub = rig.subscriber()
        rig.start_bridge("-v")
        rig.online(sub)
        before = len(rig.wire())
        sub.publish(P + "/digital-output/0/channel/5/set", "1")
        rig.wait_for_wire(lambda w: any(line.endswith("W20[12 20 00] ok") for line in w[before:]),
                          "digital output 0 channel 5 on")
        self.assertTrue(sub.wait_for(P + "/digital-output/0/channel/5", "1"))
        self.assertTrue(sub.wait_for(P + "/by-name/relays", "0000000000100000"))
        sub.publish(P + "/by-name/pump/set", "1")
        rig.wait_for_wire(lambda w: any(line.endswith("W20[12 28 00] ok") for line in w[before:]),
                          "the pump (channel 3) on")
        self.assertTrue(sub.wait_for(P + "/by-name/pump", "1"))
        self.assertTrue(sub.wait_for(P + "/digital-output/0/channel/3", "1"))
        sub.publish(P + "/by-name/relays/set", "0000000000000001")
        rig.wait_for_wire(lambda w: any(line.endswith("W20[12 01 00] ok") for line in w[before:]),
                          "the whole module through its name")
        self.assertTrue(sub.wait_for(P + "/digital-output/0/channel/0", "1"))
        self.assertTrue(sub.wait_for(P + "/digital-output/0/channel/3", "0"))
        # Analog: the state is what the file reads back, not the payload.
        for topic, path, payload in [
                ("analog-output/0/channel/0/set", "analog-output/0/channel/0", " 2.5\n"),
                ("by-name/valve/set", "analog-output/0/channel/1", "7")]:
            sub.publish(f"{P}/{topic}", payload)
            volts = f"{path}/volts.txt"
            self.assertTrue(mq.wait_for(lambda: rig.read(volts) != "0.0000"))
            self.assertTrue(sub.wait_for(f"{P}/{path}", rig.read(volts)))
        self.assertEqual(sub.last(P + "/by-name/valve"), rig.read(
            "analog-output/0/channel/1/volts.txt"))

        # Refusals: a line each, nothing on the wire, nothing published.
        sub.clear()
        wire = len(rig.wire())
        long_payload = "1" * 65
        refusals = [
            ("digital-output/0/channel/5/set", "2",
             "Refused the command on rackfs/test/digital-output/0/channel/5/set (payload '2'): "
             "Invalid argument."),
            ("analog-output/0/channel/0/set", "10.5",
             "Refused the command on rackfs/test/analog-output/0/channel/0/set (payload '10.5'): "
             "Invalid argument."),
            ("analog-output/0/channel/0/set", "1\n\x00\x1b[2J",
             "(payload '1\\x0A\\x00\\x1B[2J'): Invalid argument."),
            ("digital-input/0/channel/3/set", "1",
             "Refused the command on rackfs/test/digital-input/0/channel/3/set: "
             "digital-input/0/channel/3 is an input."),
            ("by-name/door/set", "1", "by-name/door/set: digital-input/0/channel/5 is an input."),
            ("analog-input/0/channel/0/set", "1", "analog-input/0/channel/0 is an input."),
            ("digital-output/0/channel/5/set", long_payload,
             "digital-output/0/channel/5/set: the payload is longer than 64 bytes."),
            ("digital-output/0/channel/5/set", "", "the payload is empty."),
            ("digital-output/9/channel/0/set", "1",
             "digital-output/9/channel/0/set: no such output on this rack."),
            ("digital-output/0/channel/16/set", "1", "channel/16/set: no such output"),
            ("digital-output/00/channel/5/set", "0", "digital-output/00/channel/5/set: no such"),
            ("by-name/nobody/set", "1", "by-name/nobody/set: no such output"),
        ]
        for topic, payload, line in refusals:
            with self.subTest(topic=topic, payload=payload):
                sub.publish(f"{P}/{topic}", payload)
                rig.wait_for_line(line)
        # Never acted on: topics outside the prefix or not a command.
        ignored = ["rackfs/other/digital-output/0/channel/5/set", f"{P}/digital-output/0/set",
                   f"{P}/digital-output/0/channel/5", f"{P}/digital-output/0/channel/5/set/x",
                   f"{P}x/digital-output/0/channel/5/set"]
        for topic in ignored:
            sub.publish(topic, "1")
        sub.publish(P + "/digital-output/0/channel/6/set", "1")  # a marker after them
        self.assertTrue(sub.wait_for(P + "/digital-output/0/channel/6", "1"))
        self.assertEqual(rig.read("digital-output/0/channel/5/state.txt"), "0")
        new = [line for line in rig.wire()[wire:] if "W20[12 " in line]
        self.assertEqual(len(new), 1, new)  # the marker's write only
        own = [t for t, _, _ in sub.snapshot() if not t.endswith("/set") and t not in [
            P + "/digital-output/0/channel/6", P + "/by-name/relays", *ignored]]
        self.assertEqual(own, [])
        self.assertEqual(rig.bridge.process.poll(), None)

    def test_a_retained_command_is_never_applied(self):
        rig = Rig(self)
        sub = rig.subscriber()
        sub.publish(P + "/digital-output/0/channel/2/set", "1", retain=True)
        rig.start_bridge()
        rig.online(sub)
        rig.wait_for_line("Ignored the retained command on rackfs/test/digital-output/0/channel/2/"
                          "set: commands must not be retained.\n")
        self.assertEqual(rig.read("digital-output/0/channel/2/state.txt"), "0")
        self.assertEqual(sub.last(P + "/digital-output/0/channel/2"), "0")
        self.assertFalse(any("W20[12 04 00]" in line for line in rig.wire()))

    def test_commands_to_one_channel_keep_their_order(self):
        rig = Rig(self)
        sub = rig.subscriber()
        rig.start_bridge()
        rig.online(sub)
        before = len(rig.wire())
        for i in range(40):
            sub.client.publish(P + "/digital-output/0/channel/0/set", str(i % 2), qos=1)
        sub.client.publish(P + "/digital-output/0/channel/1/set", "1", qos=1).wait_for_publish()
        rig.wait_for_wire(lambda w: any(line.endswith("W20[12 03 00] ok") for line in w[before:]),
                          "the last command")
        words = [line.split("W20[12 ")[-1][:2] for line in rig.wire()[before:]
                 if "W20[12 " in line and "R20" not in line]
        self.assertEqual(words, ["00", "01"] * 20 + ["03"])

    def test_watchdog_relay_keeps_the_outputs_until_the_heartbeat_stops(self):
        rig = Rig(self, daemon_options=["-w", "1"])
        sub = rig.subscriber()
        rig.start_bridge()
        rig.online(sub)
        sub.publish(P + "/digital-output/0/channel/4/set", "1")
        self.assertTrue(sub.wait_for(P + "/digital-output/0/channel/4", "1"))
        began = time.monotonic()
        while time.monotonic() - began < 2.5:
            sub.publish(P + "/watchdog/set", "")
            time.sleep(0.2)
        self.assertNotIn("Watchdog expired", rig.daemon.stderr)
        self.assertEqual(rig.read("digital-output/0/channel/4/state.txt"), "1")
        # The heartbeat stops: the outputs go to their safe state.
        self.assertTrue(mq.wait_for(lambda: "Watchdog expired" in rig.daemon.stderr),
                        rig.daemon.describe())
        self.assertEqual(rig.read("digital-output/0/channel/4/state.txt"), "0")
        self.assertEqual(rig.bridge.stderr, "")


class ConnectionTest(unittest.TestCase):
    def test_broker_killed_and_started_again_gets_everything_anew(self):
        rig = Rig(self)
        rig.start_bridge()
        sub = rig.subscriber()
        rig.online(sub)
        sub.close()
        rig.broker.stop(kill=True)
        rig.wait_for_line("lost the connection")
        rig.wait_for_line("trying again in 2 s.")
        # Meanwhile an output changes: the new broker learns it.
        with open(os.path.join(rig.tree, "digital-output/0/channel/7/state.txt"), "w") as f:
            f.write("1")
        rig.broker.start()  # persistence false: it remembers nothing
        sub = rig.subscriber()
        rig.online(sub)
        for path, file in CHANNELS:
            self.assertEqual(sub.last(P + "/" + path), rig.read(f"{path}/{file}"), path)
        self.assertEqual(sub.last(P + "/digital-output/0/channel/7"), "1")
        # Subscribed again: commands work.
        sub.publish(P + "/digital-output/0/channel/7/set", "0")
        self.assertTrue(sub.wait_for(P + "/digital-output/0/channel/7", "0"))

    def test_daemon_stopped_and_started_again(self):
        rig = Rig(self)
        sub = rig.subscriber()
        rig.start_bridge()
        rig.online(sub)
        rig.stop_daemon()
        self.assertTrue(sub.wait_for(P + "/status", "offline"), rig.bridge.describe())
        rig.wait_for_line("went away; looking again every second.")
        sub.clear()
        rig.start_daemon()
        rig.online(sub)
        self.assertEqual(len({t for t, _, _ in sub.snapshot() if "/channel/" in t}),
                         len(CHANNELS))
        sub.publish(P + "/digital-output/0/channel/1/set", "1")
        self.assertTrue(sub.wait_for(P + "/digital-output/0/channel/1", "1"))

    def test_tls_with_the_tests_own_ca(self):
        rig = Rig(self)
        d = rig.directory
        os.chmod(d, 0o711)  # the broker drops to a user of its own
        ca_key, ca, key, csr, cert = (os.path.join(d, n) for n in (
            "ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=rackfs test CA", "-keyout", ca_key, "-out", ca], **quiet)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                        "-keyout", key, "-out", csr], **quiet)
        ext = os.path.join(d, "ext")
        with open(ext, "w", encoding="utf-8") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                        "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", cert], **quiet)
        for name in (ca, cert, key):
            os.chmod(name, 0o644)
        tls = mq.Broker(d, [f"cafile {ca}", f"certfile {cert}", f"keyfile {key}"]).start()
        self.addCleanup(tls.stop)
        sub = mq.Subscriber(tls.port, (P + "/#",), tls_ca=ca, host="localhost")
        self.addCleanup(sub.close)
        rig.start_bridge("--cafile", ca, broker=f"mqtts://localhost:{tls.port}")
        rig.online(sub)
        self.assertEqual(sub.last(P + "/digital-input/0/channel/3"), "1")
        rig.bridge.stop()
        # A CA that did not sign the broker's certificate: a line, retries.
        rig.start_bridge("--cafile", cert, broker=f"mqtts://localhost:{tls.port}")
        rig.wait_for_line("trying again in 2 s.")
        self.assertIsNone(rig.bridge.process.poll())

    def test_password_file_and_a_wrong_password(self):
        d = support.scratch_directory(self.addCleanup)
        os.chmod(d, 0o711)  # the broker drops to a user of its own
        passwords = os.path.join(d, "passwords")
        subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "bridge", "s3cret word"],
                       check=True, stdout=subprocess.DEVNULL)
        os.chmod(passwords, 0o644)  # the broker may drop to its own user
        rig = Rig(self, broker_extra=["allow_anonymous false", f"password_file {passwords}"])
        good = os.path.join(rig.directory, "good")
        with open(good, "w", encoding="utf-8") as f:
            f.write("s3cret word\nthe rest is not read\n")
        sub = rig.subscriber(auth=("bridge", "s3cret word"))
        rig.start_bridge("-u", "bridge", "--password-file", good)
        rig.online(sub)
        self.assertNotIn("s3cret", " ".join(rig.bridge.argv))
        rig.bridge.stop()
        bad = os.path.join(rig.directory, "bad")
        with open(bad, "w", encoding="utf-8") as f:
            f.write("wrong\n")
        rig.start_bridge("-u", "bridge", "--password-file", bad)
        rig.wait_for_line("refused the connection: Connection Refused: not authorised.")
        rig.wait_for_line("trying again in 2 s.")
        self.assertIsNone(rig.bridge.process.poll())


class DiscoveryTest(unittest.TestCase):
    def test_configs_and_their_resend(self):
        rig = Rig(self)
        sub = rig.subscriber((P + "/#", "homeassistant/#"))
        rig.start_bridge("--home-assistant")
        rig.online(sub)
        configs = {t: json.loads(p) for t, p, _ in sub.snapshot() if t.endswith("/config")}
        self.assertEqual(len(configs), len(CHANNELS))
        node = "rackfs_" + "".join(c if c.isalnum() or c in "_-" else "_"
                                   for c in socket.gethostname())
        cases = [
            ("switch", "digital-output/0/channel/3", "pump",
             {"payload_on": "1", "payload_off": "0", "state_on": "1", "state_off": "0"}),
            ("binary_sensor", "digital-input/0/channel/2", "digital-input 0 channel 2", {}),
            ("sensor", "analog-input/0/channel/0", "tank",
             {"device_class": "voltage", "unit_of_measurement": "V",
              "state_class": "measurement"}),
            ("number", "analog-output/0/channel/0", "analog-output 0 channel 0",
             {"min": 0, "max": 10, "step": 0.01, "unit_of_measurement": "V"}),
        ]
        ids = set()
        for component, path, name, extra in cases:
            with self.subTest(path=path):
                object_id = path.replace("/", "_")
                config = configs[f"homeassistant/{component}/{node}/{object_id}/config"]
                self.assertEqual(config["name"], name)
                self.assertEqual(config["state_topic"], f"{P}/{path}")
                if component in ("switch", "number"):
                    self.assertEqual(config["command_topic"], f"{P}/{path}/set")
                else:
                    self.assertNotIn("command_topic", config)
                for key, value in extra.items():
                    self.assertEqual(config[key], value)
                self.assertEqual(config["availability_mode"], "all")
                self.assertEqual([a["topic"] for a in config["availability"]],
                                 [f"{P}/status", f"{P}/{path.rsplit('/channel/', 1)[0]}/status"])
                self.assertEqual(config["device"]["model"], "rackfs")
                self.assertEqual(config["device"]["identifiers"], [node])
                self.assertEqual(config["device"]["sw_version"], "1.0.0")
        ids = {c["unique_id"] for c in configs.values()}
        self.assertEqual(len(ids), len(CHANNELS))
        sub.clear()
        sub.publish("homeassistant/status", "online")
        self.assertTrue(mq.wait_for(lambda: len(
            [t for t, _, _ in sub.snapshot() if t.endswith("/config")]) == len(CHANNELS)))
        # Retained on the broker, for a controller that starts later.
        late = rig.subscriber(("homeassistant/#",))
        self.assertTrue(mq.wait_for(lambda: len(late.snapshot()) >= len(CHANNELS)))
        self.assertTrue(all(retained for _, _, retained in late.snapshot()))


if __name__ == "__main__":
    if not support.can_mount():
        print("skipped: needs root, /dev/fuse and a private mount namespace")
        sys.exit(SKIPPED)
    if shutil.which("mosquitto") is None:
        print("skipped: no mosquitto (scripts/install-deps)")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
