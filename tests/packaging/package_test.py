"""The contents of a built rackfs package, for any architecture: control
fields, files and modes, conffiles, maintainer scripts, and a program built
for the architecture the package names.

Environment: RACKFS_PACKAGE (the .deb file)."""

import gzip
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packaging_support as support  # noqa: E402

PACKAGE = os.environ.get("RACKFS_PACKAGE", "")

# e_machine of the ELF header by Debian architecture.
ELF_MACHINE = {"amd64": 62, "arm64": 183}


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], capture_output=True, text=True,
                          check=True).stdout


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = support.scratch_directory(cls.addClassCleanup)
        cls.control = os.path.join(cls.root, "DEBIAN")
        subprocess.run(["dpkg-deb", "-x", PACKAGE, cls.root], check=True)
        subprocess.run(["dpkg-deb", "-e", PACKAGE, cls.control], check=True)

    def field(self, name):
        return dpkg_deb("-f", PACKAGE, name).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "rackfs")
        self.assertIn(self.field("Architecture"), ELF_MACHINE)
        self.assertTrue(self.field("Maintainer"))
        # The changelog's newest entry is this version.
        with gzip.open(os.path.join(self.root, "usr/share/doc/rackfs/changelog.Debian.gz"),
                       "rt") as f:
            first = f.readline()
        self.assertEqual(first.split()[:2], ["rackfs", f"({self.field('Version')})"])

    def test_depends_on_fuse_groupadd_and_the_libraries_it_links(self):
        depends = {re.split(r"[\s(]", item.strip())[0]
                   for item in self.field("Depends").split(",")}
        self.assertLessEqual({"fuse3", "passwd", "libfuse3-3", "libstdc++6", "libc6"}, depends)
        # The MQTT bridge is a package of its own: the daemon's needs no
        # network library.
        self.assertNotIn("libmosquitto1", depends)

    def test_files_modes_and_owners(self):
        found = support.files_under(self.root)
        control_files = {path for path in found if path.startswith("DEBIAN/")}
        self.assertEqual({p: oct(m) for p, m in found.items() if p not in control_files},
                         {p: oct(m) for p, m in support.RUNTIME_FILES.items()})
        for line in dpkg_deb("-c", PACKAGE).splitlines():
            with self.subTest(line=line):
                self.assertEqual(line.split()[1], "root/root")

    def test_settings_file_is_a_conffile(self):
        with open(os.path.join(self.control, "conffiles"), encoding="utf-8") as f:
            self.assertEqual(f.read().split(), ["/etc/default/rackfs"])

    def test_maintainer_scripts_are_executable_shell(self):
        for name in ["postinst", "prerm", "postrm"]:
            with self.subTest(script=name):
                path = os.path.join(self.control, name)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o755)
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(f.readline(), "#!/bin/sh\n")
                subprocess.run(["sh", "-n", path], check=True)

    def test_program_is_built_for_the_package_architecture(self):
        with open(os.path.join(self.root, "usr/sbin/rackfs"), "rb") as f:
            header = f.read(20)
        self.assertEqual(header[:5], b"\x7fELF\x02")  # 64-bit ELF
        machine = int.from_bytes(header[18:20], "little")
        self.assertEqual(machine, ELF_MACHINE[self.field("Architecture")])

    def test_unit_starts_the_packaged_program(self):
        argv = support.unit_command(os.path.join(self.root, support.UNIT),
                                    os.path.join(self.root, support.DEFAULT_FILE))
        self.assertEqual(argv[0], "/usr/sbin/rackfs")


if __name__ == "__main__":
    if not os.path.isfile(PACKAGE):
        sys.exit("set RACKFS_PACKAGE to a built package")
    unittest.main(verbosity=2)
