"""`cmake --install` of a build tree: what each component puts where, the
unit and its settings file as systemd reads them, and the unit's command
line run over the simulated rack and stopped as systemd stops it.

Environment: RACKFS_BUILD_DIR (a built tree), RACKFS_SOURCE_DIR."""

import fcntl
import gzip
import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packaging_support as support  # noqa: E402

BUILD = os.environ.get("RACKFS_BUILD_DIR", "")
SOURCE = os.environ.get("RACKFS_SOURCE_DIR", "")
SIM = os.path.join(BUILD, "sim", "server", "rackfs-sim")


def install(add_cleanup, prefix, component):
    """Installs into a fresh DESTDIR; returns it."""
    destdir = support.scratch_directory(add_cleanup)
    result = subprocess.run(
        ["cmake", "--install", BUILD, "--prefix", prefix, "--component", component],
        env={**os.environ, "DESTDIR": destdir}, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)
    return destdir


def rooted(destdir, path):
    return os.path.join(destdir, path.lstrip("/"))


class InstallTreeTest(unittest.TestCase):
    def test_each_component_holds_exactly_its_files(self):
        # Outside /usr everything, the settings file too, stays under the prefix.
        opt = {"opt/rackfs/" + path.removeprefix("usr/"): mode
               for path, mode in support.RUNTIME_FILES.items()}
        cases = [
            ("/usr", "runtime", support.RUNTIME_FILES),
            ("/opt/rackfs", "runtime", opt),
            ("/usr", "sim", {"usr/bin/rackfs-sim": 0o755}),
        ]
        for prefix, component, expected in cases:
            with self.subTest(prefix=prefix, component=component):
                destdir = install(self.addCleanup, prefix, component)
                found = support.files_under(destdir)
                self.assertEqual({p: oct(m) for p, m in found.items()},
                                 {p: oct(m) for p, m in expected.items()})

    def test_unit_names_the_installed_paths_of_its_prefix(self):
        for prefix, etc in [("/usr", "/etc"), ("/opt/rackfs", "/opt/rackfs/etc")]:
            with self.subTest(prefix=prefix):
                destdir = install(self.addCleanup, prefix, "runtime")
                unit = os.path.join(destdir, prefix.lstrip("/"), "lib/systemd/system/rackfs.service")
                sections = support.read_unit(unit)
                (command,) = support.unit_values(sections, "Service", "ExecStart")
                self.assertEqual(command.split()[0], f"{prefix}/sbin/rackfs")
                self.assertTrue(os.access(rooted(destdir, command.split()[0]), os.X_OK))
                (check,) = support.unit_values(sections, "Service", "ExecStartPre")
                self.assertEqual(check, f"{prefix}/libexec/rackfs/check-settings")
                self.assertTrue(os.access(rooted(destdir, check), os.X_OK))
                self.assertEqual(support.unit_values(sections, "Service", "EnvironmentFile"),
                                 [f"-{etc}/default/rackfs"])
                self.assertTrue(os.path.isfile(rooted(destdir, f"{etc}/default/rackfs")))

    def test_compressed_files_decompress_to_their_sources_without_name_or_time(self):
        destdir = install(self.addCleanup, "/usr", "runtime")
        cases = [
            ("usr/share/man/man8/rackfs.8.gz", os.path.join(SOURCE, "doc", "rackfs.8")),
            ("usr/share/man/man1/rackfs-wait.1.gz", os.path.join(SOURCE, "doc", "rackfs-wait.1")),
            ("usr/share/man/man8/rackfs-safe-state.8.gz",
             os.path.join(SOURCE, "doc", "rackfs-safe-state.8")),
            ("usr/share/doc/rackfs/changelog.Debian.gz",
             os.path.join(BUILD, "packaging", "changelog.Debian")),
        ]
        for installed, source in cases:
            with self.subTest(installed):
                with open(os.path.join(destdir, installed), "rb") as f:
                    data = f.read()
                flags, mtime = data[3], int.from_bytes(data[4:8], "little")
                self.assertEqual(flags & 0x08, 0, "file name stored")
                self.assertEqual(mtime, 0)
                with open(source, "rb") as f:
                    self.assertEqual(gzip.decompress(data), f.read())


class UnitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = install(cls.addClassCleanup, "/usr", "runtime")
        cls.unit = os.path.join(cls.destdir, support.UNIT)
        cls.default_file = os.path.join(cls.destdir, support.DEFAULT_FILE)

    def test_systemd_accepts_the_unit(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("no systemd-analyze")
        scratch = support.scratch_directory(self.addCleanup)
        with open(self.unit, encoding="utf-8") as f:
            text = f.read()
        # The commands must exist where the unit names them: point them into DESTDIR.
        for command in ("/usr/sbin/rackfs", "/usr/libexec/rackfs/check-settings",
                        "/usr/libexec/rackfs/clear-dead-mount"):
            text = text.replace(command, os.path.join(self.destdir, command[1:]))
        unit = os.path.join(scratch, "rackfs.service")
        with open(unit, "w", encoding="utf-8") as f:
            f.write(text)
        result = subprocess.run([analyze, "verify", "--man=no", unit], capture_output=True,
                                text=True, check=False)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_no_option_gives_the_service_a_mount_namespace(self):
        # Checked here because no test machine runs the unit under systemd: a
        # mount namespace would hide the daemon's mount from every other
        # process.
        sections = support.read_unit(self.unit)
        keys = {key for key, _ in sections["Service"]}
        self.assertEqual(keys & set(support.MOUNT_NAMESPACE_OPTIONS), set())

    def test_settings_file_sets_nothing_and_shows_the_unit_defaults(self):
        self.assertEqual(support.read_environment_file(self.default_file), {})
        with open(self.default_file, encoding="utf-8") as f:
            commented = dict(line[1:].strip().split("=", 1) for line in f
                             if line.startswith("#RACKFS_"))
        sections = support.read_unit(self.unit)
        self.assertEqual(commented, support.service_environment(sections, self.default_file))
        # An empty --channels= names no table.
        self.assertEqual(support.unit_command(self.unit, self.default_file),
                         ["/usr/sbin/rackfs", "--channels=", "/run/rackfs/io", "/dev/i2c-1",
                          "/dev/i2c-2", "/dev/i2c-3"])


class CheckSettingsTest(unittest.TestCase):
    """The check the unit runs before the daemon: one line per wrong setting,
    naming it, and a bus device that appears a little late still passes."""

    def run_check(self, values, wait="1"):
        check = os.path.join(SOURCE, "packaging", "check-settings")
        env = {"PATH": os.environ["PATH"], "RACKFS_BUS_WAIT": wait, **values}
        result = subprocess.run([check], env=env, capture_output=True, text=True, check=False,
                                timeout=30)
        return result.returncode, result.stderr

    def test_names_each_wrong_setting_and_what_is_wrong(self):
        directory = support.scratch_directory(self.addCleanup)
        buses = []
        for number in (1, 2, 3):
            buses.append(os.path.join(directory, f"i2c-{number}"))
            with open(buses[-1], "w", encoding="utf-8"):
                pass
        good = {"RACKFS_MOUNTPOINT": "/run/rackfs/io", "RACKFS_I2C1_BUS": buses[0],
                "RACKFS_I2C2_BUS": buses[1], "RACKFS_I2C3_BUS": buses[2]}
        cases = [
            ({}, 0, ""),
            ({"RACKFS_I2C1_BUS": "/dev/i2c-9"}, 1, "RACKFS_I2C1_BUS=/dev/i2c-9: no such device\n"),
            ({"RACKFS_I2C2_BUS": directory}, 1,
             f"RACKFS_I2C2_BUS={directory}: is a directory, not an I2C bus device\n"),
            ({"RACKFS_I2C3_BUS": ""}, 1, "RACKFS_I2C3_BUS=: is empty\n"),
            ({"RACKFS_MOUNTPOINT": "io"}, 1, "RACKFS_MOUNTPOINT=io: not an absolute path\n"),
            ({"RACKFS_SAFE_AFTER_CRASH": "yes"}, 0, ""),
            ({"RACKFS_SAFE_AFTER_CRASH": "Yes"}, 1,
             "RACKFS_SAFE_AFTER_CRASH=Yes: neither yes nor no\n"),
            ({"RACKFS_I2C1_BUS": "/dev/i2c-9", "RACKFS_I2C3_BUS": "/dev/i2c-8"}, 1,
             "RACKFS_I2C1_BUS=/dev/i2c-9: no such device\n"
             "RACKFS_I2C3_BUS=/dev/i2c-8: no such device\n"),
        ]
        for change, status, err in cases:
            with self.subTest(change=change):
                self.assertEqual(self.run_check({**good, **change}), (status, err))

    def test_waits_for_a_bus_that_appears_late(self):
        directory = support.scratch_directory(self.addCleanup)
        late = os.path.join(directory, "i2c-1")
        values = {"RACKFS_MOUNTPOINT": "/run/rackfs/io", "RACKFS_I2C1_BUS": late,
                  "RACKFS_I2C2_BUS": "/dev/null", "RACKFS_I2C3_BUS": "/dev/null"}
        maker = subprocess.Popen(["sh", "-c", f"sleep 1 && : > '{late}'"])
        try:
            self.assertEqual(self.run_check(values, wait="10"), (0, ""))
        finally:
            maker.wait()


@unittest.skipUnless(support.can_mount(), "needs root and /dev/fuse")
class ServiceCommandTest(unittest.TestCase):
    """The unit's command line, with a settings file edited as a user edits
    the installed one, started and stopped the way systemd does."""

    def settings(self, directory, values):
        with open(os.path.join(self.destdir, support.DEFAULT_FILE), encoding="utf-8") as f:
            lines = f.read().splitlines()
        edited = []
        for line in lines:
            name = line[1:].split("=", 1)[0] if line.startswith("#RACKFS_") else None
            edited.append(f"{name}={values[name]}" if name in values else line)
        path = os.path.join(directory, "rackfs")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(edited) + "\n")
        return path

    def setUp(self):
        self.destdir = install(self.addCleanup, "/usr", "runtime")
        self.unit = os.path.join(self.destdir, support.UNIT)

    def test_starts_serves_and_stops_with_a_status_the_unit_counts_as_success(self):
        success = support.success_statuses(support.read_unit(self.unit))
        for options, named in [("", False), ("-v", False), ("", True)]:
            with self.subTest(options=options, named=named):
                directory = support.scratch_directory(self.addCleanup)
                mount = os.path.join(directory, "plant", "io")
                table = os.path.join(directory, "channels") if named else ""
                if named:
                    with open(table, "w", encoding="utf-8") as f:
                        f.write("pump digital-output/0/channel/3\n")
                with support.simulated_rack(SIM, directory) as rack:
                    rack_mount = rack.argv[-1]
                    settings = self.settings(directory, {
                        "RACKFS_MOUNTPOINT": mount,
                        "RACKFS_I2C1_BUS": support.bus(rack_mount, 1),
                        "RACKFS_I2C2_BUS": support.bus(rack_mount, 2),
                        "RACKFS_I2C3_BUS": support.bus(rack_mount, 3),
                        "RACKFS_OPTIONS": options,
                        "RACKFS_CHANNELS": table,
                    })
                    argv = support.unit_command(self.unit, settings)
                    self.assertEqual(argv[0], "/usr/sbin/rackfs")
                    argv[0] = os.path.join(self.destdir, "usr/sbin/rackfs")
                    with support.started(argv, mount,
                                         f"Created filesystem at {mount}.\n") as daemon:
                        with open(os.path.join(mount, "digital-output/0/channel/3/state.txt"),
                                  "w") as f:
                            f.write("1\n")
                        with open(os.path.join(mount, "digital-output/0/state.txt")) as f:
                            self.assertEqual(f.read(), "0000000000001000\n")
                        self.assertEqual(os.path.exists(os.path.join(mount, "by-name")), named)
                        if named:
                            pump = os.path.join(mount, "by-name/pump")
                            self.assertEqual(os.readlink(pump), "../digital-output/0/channel/3")
                            with open(os.path.join(pump, "state.txt")) as f:
                                self.assertEqual(f.read(), "1\n")
                        self.assertEqual(f"Mountpoint: {mount}\n" in daemon.stdout,
                                         options == "-v", daemon.describe())
                        # KillMode=mixed: SIGTERM to the daemon alone.
                        status = daemon.stop(signal.SIGTERM)
                        self.assertIn(status, success, daemon.describe())
                        self.assertFalse(support.is_mounted(mount))

    def test_after_a_crash_the_stop_command_sets_the_outputs_safe_when_asked_to(self):
        # As systemd runs ExecStopPost= once the daemon has ended: with how
        # it ended in $SERVICE_RESULT, $EXIT_CODE and $EXIT_STATUS. A stop
        # whose own safe state failed (status 9) counts as a crash.
        cases = [("yes", "signal", "killed", "9", True), ("yes", "core-dump", "dumped", "6", True),
                 ("yes", "watchdog", "dumped", "6", True),
                 ("yes", "success", "exited", "8", False), ("yes", "exit-code", "exited", "1", False),
                 ("yes", "exit-code", "exited", "9", True), ("no", "signal", "killed", "9", False),
                 ("no", "exit-code", "exited", "9", False)]
        tool = os.path.join(self.destdir, "usr/sbin/rackfs-safe-state")
        directory = support.scratch_directory(self.addCleanup)
        with open(os.path.join(directory, "names"), "w", encoding="utf-8") as f:
            f.write("pump digital-output/0/channel/5 safe=1\n")
        with support.simulated_rack(SIM, directory) as rack:
            rack_mount = rack.argv[-1]
            control = os.path.join(rack_mount, "control")
            for after_crash, result, code, status, sets in cases:
                with self.subTest(after_crash=after_crash, result=result):
                    settings = self.settings(directory, {
                        "RACKFS_I2C1_BUS": support.bus(rack_mount, 1),
                        "RACKFS_I2C2_BUS": support.bus(rack_mount, 2),
                        "RACKFS_I2C3_BUS": support.bus(rack_mount, 3),
                        "RACKFS_SAFE_AFTER_CRASH": after_crash,
                    })
                    (argv, clear), env = support.unit_stop_post_commands(self.unit, settings)
                    self.assertEqual(clear, ["/usr/libexec/rackfs/clear-dead-mount"])
                    env["RACKFS_CHANNELS"] = os.path.join(directory, "names")
                    argv = [word.replace("/usr/sbin/rackfs-safe-state", tool) for word in argv]
                    # The outputs as a crashed daemon left them.
                    with open(support.bus(rack_mount, 3), "wb", buffering=0) as bus:
                        fcntl.ioctl(bus, 0x0703, 0x20)  # I2C_SLAVE
                        bus.write(bytes([0x12, 0xFF, 0xFF]))
                    done = subprocess.run(
                        argv, env={**env, "PATH": os.environ["PATH"], "SERVICE_RESULT": result,
                                   "EXIT_CODE": code, "EXIT_STATUS": status},
                        capture_output=True, text=True, timeout=30, check=False)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with open(control, encoding="utf-8") as f:
                        state = f.read()
                    latch = "latch=0x0020" if sets else "latch=0xFFFF"
                    self.assertIn(f"digital-output 0 bus=3 address=0x20 plugged {latch}", state)
                    self.assertEqual("Set digital-output 0 to its safe state." in done.stdout,
                                     sets, done.stdout)


if __name__ == "__main__":
    if not os.path.isdir(BUILD) or not os.path.isdir(SOURCE):
        sys.exit("set RACKFS_BUILD_DIR and RACKFS_SOURCE_DIR")
    unittest.main(verbosity=2)
