"""The manual page rackfs(8): man renders it without a warning, and it keeps
up with the program (every option of the help text, the version).

Environment: RACKFS_BINARY (the built daemon), RACKFS_SOURCE_DIR."""

import os
import re
import shutil
import subprocess
import sys
import unittest

BINARY = os.environ.get("RACKFS_BINARY", "")
PAGE = os.path.join(os.environ.get("RACKFS_SOURCE_DIR", ""), "doc", "rackfs.8")


def render(page):
    return subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                          env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""},
                          check=False)


@unittest.skipIf(shutil.which("man") is None, "no man")
class ManPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rendered = render(PAGE)
        cls.help = subprocess.run([BINARY, "--help"], capture_output=True, text=True,
                                  check=True).stdout

    def test_renders_without_warnings(self):
        self.assertEqual(self.rendered.returncode, 0)
        self.assertEqual(self.rendered.stderr, "")

    def test_names_every_option_of_the_help_text(self):
        options = re.findall(r"^\s+(-\w), (--[\w-]+)( [A-Z]+(?=$))?", self.help,
                             re.MULTILINE)
        self.assertTrue(options, self.help)
        text = self.rendered.stdout
        for short, long, value in options:
            with self.subTest(option=long):
                self.assertRegex(text, rf"\n\s+{short}, {long}{value}\n")

    def test_states_the_version_of_the_program(self):
        version = self.help.splitlines()[0].split()[-1]
        with open(PAGE, encoding="utf-8") as f:
            header = next(line for line in f if line.startswith(".TH "))
        self.assertIn(f'"rackfs {version}"', header)


if __name__ == "__main__":
    if not os.access(BINARY, os.X_OK) or not os.path.isfile(PAGE):
        sys.exit("set RACKFS_BINARY and RACKFS_SOURCE_DIR")
    unittest.main(verbosity=2)
