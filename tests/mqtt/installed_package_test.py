"""The rackfs-mqtt package installed on this machine with dpkg, beside the
rackfs package: its files, its user in the group rackfs, the unit, and the
bridge started from its installed path by the unit's command line, as its
user, over the simulated rack and the installed daemon, against a broker on
127.0.0.1; then a purge. Changes this machine's package state; run by
scripts/test-packages, not by CTest.

Environment: RACKFS_PACKAGE and RACKFS_MQTT_PACKAGE (the .deb files),
RACKFS_SIM (rackfs-sim)."""

import grp
import os
import pwd
import shutil
import signal
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "packaging"))
import packaging_support as support  # noqa: E402
import mqtt_support as mq  # noqa: E402

PACKAGE = os.environ.get("RACKFS_PACKAGE", "")
MQTT_PACKAGE = os.environ.get("RACKFS_MQTT_PACKAGE", "")
SIM = os.environ.get("RACKFS_SIM", "")
MOUNT = support.SERVICE_MOUNT
UNIT = "/usr/lib/systemd/system/rackfs-mqtt.service"
FILES = [
    "/etc/default/rackfs-mqtt",
    "/usr/bin/rackfs-mqtt",
    "/usr/lib/systemd/system/rackfs-mqtt.service",
    "/usr/share/doc/rackfs-mqtt/changelog.Debian.gz",
    "/usr/share/doc/rackfs-mqtt/copyright",
    "/usr/share/man/man1/rackfs-mqtt.1.gz",
]


def purge():
    support.purge("rackfs-mqtt", "rackfs")


@unittest.skipUnless(support.can_mount(), "needs root and /dev/fuse")
class InstalledBridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.force_unmount(MOUNT)
        support.check("dpkg", "-i", PACKAGE, MQTT_PACKAGE)
        cls.addClassCleanup(purge)

    def test_files_user_and_unit(self):
        depends = support.check("dpkg-deb", "-f", MQTT_PACKAGE, "Depends").stdout
        version = support.check("dpkg-deb", "-f", PACKAGE, "Version").stdout.strip()
        self.assertIn(f"rackfs (= {version})", depends)
        self.assertIn("libmosquitto1", depends)
        files = [p for p in support.check("dpkg-query", "-L", "rackfs-mqtt").stdout.splitlines()
                 if os.path.isfile(p)]
        self.assertEqual(sorted(files), sorted(FILES))
        user = pwd.getpwnam("rackfs-mqtt")
        self.assertNotEqual(user.pw_uid, 0)
        self.assertEqual(user.pw_shell, "/usr/sbin/nologin")
        self.assertIn("rackfs-mqtt", grp.getgrnam("rackfs").gr_mem)
        sections = support.read_unit(UNIT)
        values = lambda key: support.unit_values(sections, "Service", key)  # noqa: E731
        self.assertEqual(support.unit_values(sections, "Unit", "BindsTo"), ["rackfs.service"])
        self.assertIn("rackfs.service", support.unit_values(sections, "Unit", "After")[0].split())
        self.assertEqual((values("User"), values("SupplementaryGroups")),
                         (["rackfs-mqtt"], ["rackfs"]))
        self.assertEqual(values("CapabilityBoundingSet"), [""])
        self.assertIn("AF_INET", values("RestrictAddressFamilies")[0].split())
        for option in support.MOUNT_NAMESPACE_OPTIONS:
            self.assertEqual(values(option), [], option)
        if shutil.which("systemd-analyze") is not None:
            result = support.run("systemd-analyze", "verify", UNIT)
            self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_the_units_command_as_its_user_bridges_the_installed_daemon(self):
        directory = support.scratch_directory(self.addCleanup)
        os.chmod(directory, 0o711)  # the broker drops to a user of its own
        with support.simulated_rack(SIM, directory) as rack:
            settings = os.path.join(directory, "rackfs")
            support.write_bus_settings(settings, rack.argv[-1])
            daemon_argv = support.unit_command("/usr/lib/systemd/system/rackfs.service", settings)
            with support.started(daemon_argv, MOUNT, f"Created filesystem at {MOUNT}.\n"), \
                    mq.broker(directory) as broker:
                bridge_settings = os.path.join(directory, "rackfs-mqtt")
                with open(bridge_settings, "w", encoding="utf-8") as f:
                    f.write(f"RACKFS_MQTT_BROKER=mqtt://127.0.0.1:{broker.port}\n"
                            "RACKFS_MQTT_OPTIONS=--prefix installed/board\n")
                argv = support.unit_command(UNIT, bridge_settings)
                self.assertEqual(argv, ["/usr/bin/rackfs-mqtt",
                                        f"--broker=mqtt://127.0.0.1:{broker.port}",
                                        "--username=", "--password-file=", "--prefix",
                                        "installed/board", MOUNT])
                sub = mq.Subscriber(broker.port, ("installed/board/#",))
                self.addCleanup(sub.close)
                # The user and groups the unit gives it; setpriv then runs it
                # in its own place, so the stop signal reaches it.
                bridge = support.Program(["setpriv", "--reuid=rackfs-mqtt", "--regid=rackfs-mqtt",
                                          "--init-groups", "--", *argv])
                self.addCleanup(bridge.kill)
                self.assertTrue(sub.wait_for("installed/board/status", "online"),
                                bridge.describe())
                sub.publish("installed/board/digital-output/0/channel/2/set", "1")
                self.assertTrue(sub.wait_for("installed/board/digital-output/0/channel/2", "1"))
                with open(f"{MOUNT}/digital-output/0/channel/2/state.txt", encoding="utf-8") as f:
                    self.assertEqual(f.read(), "1\n")
                self.assertEqual(bridge.stop(signal.SIGTERM), 0, bridge.describe())


if __name__ == "__main__":
    if not all(os.path.isfile(p) for p in (PACKAGE, MQTT_PACKAGE)) or not os.access(SIM, os.X_OK):
        sys.exit("set RACKFS_PACKAGE, RACKFS_MQTT_PACKAGE and RACKFS_SIM")
    unittest.main(verbosity=2)
