"""The rackfs package installed on this machine with dpkg: the group and the
directory of the mount point, the unit, the daemon started from its
installed path by the unit's command line over the simulated rack, who may
reach the tree, and a purge. Changes this machine's package state; run by
scripts/test-packages, not by CTest. Safe after an earlier run left the
package installed or the group in place.

Environment: RACKFS_PACKAGE (the .deb file), RACKFS_SIM (rackfs-sim)."""

import grp
import os
import secrets
import shutil
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packaging_support as support  # noqa: E402

PACKAGE = os.environ.get("RACKFS_PACKAGE", "")
SIM = os.environ.get("RACKFS_SIM", "")
MOUNT = support.SERVICE_MOUNT


def installed():
    result = support.run("dpkg-query", "-W", "-f=${Status}", "rackfs")
    return result.returncode == 0 and result.stdout.endswith(" installed")


def purge():
    support.purge("rackfs")


def throwaway_user(add_cleanup, *groups):
    name = "rackfs-t" + secrets.token_hex(4)
    argv = ["useradd", "--no-create-home", "--no-user-group", "--gid", "nogroup",
            "--shell", "/usr/sbin/nologin"]
    if groups:
        argv += ["--groups", ",".join(groups)]
    support.check(*argv, name)
    add_cleanup(support.run, "userdel", name)
    return name


@unittest.skipUnless(support.can_mount(), "needs root and /dev/fuse")
class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A mount of an earlier run that was killed would keep the directory
        # busy; the package over an installed one is the upgrade path.
        support.force_unmount(MOUNT)
        support.check("dpkg", "-i", PACKAGE)
        cls.addClassCleanup(purge)

    def test_group_and_directory_of_the_mount_point(self):
        group = grp.getgrnam("rackfs")
        info = os.stat("/run/rackfs")
        self.assertEqual((oct(info.st_mode & 0o7777), info.st_uid, info.st_gid),
                         (oct(0o750), 0, group.gr_gid))

    def test_systemd_accepts_the_installed_unit(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("no systemd-analyze")
        result = support.run("systemd-analyze", "verify", "/usr/lib/systemd/system/rackfs.service")
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_daemon_serves_the_group_and_no_one_else(self):
        member = throwaway_user(self.addCleanup, "rackfs")
        other = throwaway_user(self.addCleanup)
        directory = support.scratch_directory(self.addCleanup)
        with support.simulated_rack(SIM, directory) as rack:
            settings = os.path.join(directory, "rackfs")
            support.write_bus_settings(settings, rack.argv[-1])
            unit = "/usr/lib/systemd/system/rackfs.service"
            argv = support.unit_command(unit, settings)
            self.assertEqual(argv[:3], ["/usr/sbin/rackfs", "--channels=", MOUNT])
            with support.started(argv, MOUNT, f"Created filesystem at {MOUNT}.\n") as daemon:
                switch = f"echo 1 > {MOUNT}/digital-output/0/channel/3/state.txt"
                state = f"{MOUNT}/digital-output/0/state.txt"
                cases = [
                    (member, ["sh", "-c", switch], 0, ""),
                    (member, ["cat", state], 0, "0000000000001000\n"),
                    (other, ["cat", state], 1, "Permission denied"),
                    (other, ["sh", "-c", switch], 2, "Permission denied"),
                ]
                for user, command, status, text in cases:
                    with self.subTest(user="member" if user == member else "other",
                                      command=command):
                        result = support.run("runuser", "-u", user, "--", *command)
                        self.assertEqual(result.returncode, status, result.stderr)
                        self.assertIn(text, result.stdout if status == 0 else result.stderr)
                success = support.success_statuses(support.read_unit(unit))
                status = daemon.stop(signal.SIGTERM)
                self.assertEqual(status, 8, daemon.describe())
                self.assertIn(status, success)
                self.assertFalse(support.is_mounted(MOUNT))


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class ReinstallAndPurgeTest(unittest.TestCase):
    def test_install_twice_then_purge_leaves_no_file(self):
        if installed():
            purge()
        support.check("dpkg", "-i", PACKAGE)
        self.addCleanup(lambda: installed() and purge())
        # The second run finds the group and the directory in place.
        support.check("dpkg", "-i", PACKAGE)
        self.assertTrue(installed())
        files = [path for path in support.check("dpkg-query", "-L", "rackfs").stdout.splitlines()
                 if os.path.isfile(path)]
        self.assertEqual(sorted(files), sorted("/" + path for path in support.RUNTIME_FILES))
        purge()
        self.assertFalse(installed())
        for path in files:
            with self.subTest(path=path):
                self.assertFalse(os.path.exists(path))
        self.assertFalse(os.path.exists("/run/rackfs"))
        # The group stays for files elsewhere that belong to it.
        grp.getgrnam("rackfs")


if __name__ == "__main__":
    if not os.path.isfile(PACKAGE) or not os.access(SIM, os.X_OK):
        sys.exit("set RACKFS_PACKAGE and RACKFS_SIM")
    unittest.main(verbosity=2)
