"""Shared pieces of the install, package and service tests: what the runtime
component holds, the systemd unit read the way systemd reads it, and the
simulated rack and the daemon started as programs."""

import contextlib
import os
import re
import shlex
import signal
import subprocess
import tempfile
import threading
import time

# The runtime component under the prefix /usr: path, mode. A program or man
# page added to the install rules gets its line here.
RUNTIME_FILES = {
    "etc/default/rackfs": 0o644,
    "usr/sbin/rackfs": 0o755,
    "usr/libexec/rackfs/check-settings": 0o755,
    "usr/libexec/rackfs/clear-dead-mount": 0o755,
    "usr/share/man/man8/rackfs.8.gz": 0o644,
    "usr/bin/rackfs-wait": 0o755,
    "usr/share/man/man1/rackfs-wait.1.gz": 0o644,
    "usr/sbin/rackfs-safe-state": 0o755,
    "usr/share/man/man8/rackfs-safe-state.8.gz": 0o644,
    "usr/lib/systemd/system/rackfs.service": 0o644,
    "usr/lib/tmpfiles.d/rackfs.conf": 0o644,
    "usr/lib/modules-load.d/rackfs.conf": 0o644,
    "usr/share/doc/rackfs/copyright": 0o644,
    "usr/share/doc/rackfs/changelog.Debian.gz": 0o644,
}

UNIT = "usr/lib/systemd/system/rackfs.service"
DEFAULT_FILE = "etc/default/rackfs"

# Options that give a service its own mount namespace: the daemon's mount
# would stay inside it, invisible to everyone else.
MOUNT_NAMESPACE_OPTIONS = (
    "ProtectSystem", "ProtectHome", "PrivateTmp", "PrivateDevices", "PrivateMounts",
    "ProtectKernelTunables", "ProtectKernelModules", "ProtectKernelLogs",
    "ProtectControlGroups", "ProtectHostname", "ProtectProc", "ProcSubset",
    "ReadOnlyPaths", "ReadWritePaths", "InaccessiblePaths", "TemporaryFileSystem",
    "BindPaths", "BindReadOnlyPaths", "RootDirectory", "RootImage", "MountFlags",
    "PrivateNetwork", "NetworkNamespacePath", "PrivateIPC", "PrivateUsers",
)

WAIT = 30.0  # seconds; generous, the machine may be loaded


def files_under(root):
    """Every regular file and symbolic link under root, relative, with its mode."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, root)] = os.lstat(path).st_mode & 0o7777
    return found


# --- the unit and its environment, as systemd reads them -------------------

def read_unit(path):
    """Section -> list of (key, value), in order; continuation lines joined."""
    sections = {}
    current = None
    pending = ""
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = pending + raw.rstrip("\n")
            pending = ""
            if line.endswith("\\"):
                pending = line[:-1] + " "
                continue
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], [])
                continue
            key, _, value = line.partition("=")
            current.append((key.strip(), value.strip()))
    return sections


def unit_values(sections, section, key):
    return [value for k, value in sections.get(section, []) if k == key]


def _unquote_words(text):
    """Words of a unit setting: white-space separated, quotes removed."""
    return shlex.split(text, posix=True)


def read_environment_file(path):
    """KEY=VALUE lines; # and ; comments; quotes and backslashes as systemd
    takes them."""
    result = {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        key, sep, value = line.partition("=")
        if not sep:
            continue
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
            inner = value[1:-1]
            if value[0] == '"':
                inner = re.sub(r'\\(["\\`$])', r"\1", inner)
            value = inner
        else:
            value = re.sub(r"\\(.)", r"\1", value)
        result[key.strip()] = value
    return result


def service_environment(sections, environment_file=None):
    """Environment= settings, then the environment file over them (as
    EnvironmentFile= does). environment_file replaces the unit's path."""
    env = {}
    for value in unit_values(sections, "Service", "Environment"):
        for word in _unquote_words(value):
            key, _, item = word.partition("=")
            env[key] = item
    files = unit_values(sections, "Service", "EnvironmentFile")
    if environment_file is not None:
        files = [environment_file]
    for name in files:
        optional = name.startswith("-")
        name = name.lstrip("-")
        if optional and not os.path.exists(name):
            continue
        env.update(read_environment_file(name))
    return env


def expand_command(command, env):
    """ExecStart= as systemd expands it: a word that is exactly $NAME becomes
    the value split at white space (no word when empty), ${NAME} is replaced
    in place and stays within its word."""
    command = command.lstrip("@-:+!")
    argv = []
    for word in _unquote_words(command):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            argv.extend(env.get(whole.group(1), "").split())
            continue
        # "$$" is a dollar sign that systemd leaves to the program.
        argv.append(re.sub(r"\$\$|\$\{([A-Za-z_][A-Za-z0-9_]*)\}",
                           lambda m: "$" if m.group(0) == "$$" else env.get(m.group(1), ""),
                           word))
    return argv


def success_statuses(sections):
    statuses = {0}
    for value in unit_values(sections, "Service", "SuccessExitStatus"):
        statuses.update(int(word) for word in value.split() if word.isdigit())
    return statuses


def unit_stop_post_commands(unit_path, environment_file=None):
    """Every ExecStopPost= expanded, in order, with the environment they run
    in (the unit's and the settings file's, without what systemd adds of
    its own)."""
    sections = read_unit(unit_path)
    env = service_environment(sections, environment_file)
    return [expand_command(command, env)
            for command in unit_values(sections, "Service", "ExecStopPost")], env


def unit_command(unit_path, environment_file=None):
    sections = read_unit(unit_path)
    (command,) = unit_values(sections, "Service", "ExecStart")
    return expand_command(command, service_environment(sections, environment_file))


# --- mounts and programs ---------------------------------------------------

def is_mounted(path):
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        return any(line.split(" ")[4] == path for line in f)


def mounts_are_private():
    """Whether this test runs in a mount namespace of its own (run-private),
    so that nothing it mounts or unmounts reaches the machine's."""
    try:
        starter = f"/proc/{os.getppid()}/ns/mnt"
        return os.stat("/proc/self/ns/mnt").st_ino != os.stat(starter).st_ino
    except OSError:
        return False


def can_mount():
    return (os.geteuid() == 0 and os.access("/dev/fuse", os.R_OK | os.W_OK)
            and mounts_are_private())


def _default_interrupts():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)


class Program:
    """A started program whose output is collected as it comes."""

    def __init__(self, argv, **kwargs):
        self.argv = argv
        self.process = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=_default_interrupts, **kwargs)
        self._out = []
        self._err = []
        self._readers = [
            threading.Thread(target=self._collect, args=(self.process.stdout, self._out),
                             daemon=True),
            threading.Thread(target=self._collect, args=(self.process.stderr, self._err),
                             daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _collect(stream, into):
        for chunk in iter(lambda: stream.read1(4096), b""):
            into.append(chunk)

    @property
    def stdout(self):
        return b"".join(self._out).decode(errors="replace")

    @property
    def stderr(self):
        return b"".join(self._err).decode(errors="replace")

    def wait_for_output(self, text, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stdout:
                return True
            if self.process.poll() is not None:
                time.sleep(0.05)  # let the readers take the last bytes
                return text in self.stdout
            time.sleep(0.02)
        return False

    def stop(self, signum=signal.SIGTERM, timeout=WAIT):
        """Sends the signal and waits; the exit status, or None if it stayed."""
        if self.process.poll() is None:
            self.process.send_signal(signum)
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        for reader in self._readers:
            reader.join(timeout)
        return status

    def kill(self):
        """Kills it if it still runs, and closes its pipes."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for reader in self._readers:
            reader.join(WAIT)
        self.process.stdout.close()
        self.process.stderr.close()

    def describe(self):
        return f"{self.argv}\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}"


def force_unmount(path):
    if is_mounted(path):
        subprocess.run(["umount", "-l", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def started(argv, mount_point, ready_line, **kwargs):
    """The program serving at mount_point for the body; killed and its mount
    detached however the body ends."""
    program = Program(argv, **kwargs)
    try:
        if not program.wait_for_output(ready_line):
            raise AssertionError(f"did not start:\n{program.describe()}")
        yield program
    finally:
        program.kill()
        force_unmount(mount_point)


def simulated_rack(sim_binary, directory, *options):
    mount = os.path.join(directory, "bus")
    argv = [sim_binary, *options, mount]
    return started(argv, mount, f"Serving i2c-1, i2c-2 and i2c-3 at {mount}.\n")


def bus(rack_mount, number):
    return os.path.join(rack_mount, f"i2c-{number}")


def scratch_directory(add_cleanup):
    """A fresh directory, removed by the cleanup; never through a mount left
    in it."""
    directory = tempfile.mkdtemp(prefix="rackfs-packaging.")
    add_cleanup(subprocess.run, ["rm", "-rf", "--one-file-system", directory], check=False)
    return directory


# --- the installed packages ------------------------------------------------

# Where the installed service mounts the tree.
SERVICE_MOUNT = "/run/rackfs/io"


def run(*argv):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          check=False)


def check(*argv):
    result = run(*argv)
    if result.returncode != 0:
        raise AssertionError(f"{argv}: status {result.returncode}\n{result.stdout}{result.stderr}")
    return result


def purge(*packages):
    """Purges the packages once no mount of the service keeps their
    directory busy."""
    force_unmount(SERVICE_MOUNT)
    check("dpkg", "--purge", *packages)


def write_bus_settings(path, rack_mount):
    """The daemon's settings file naming the simulated rack's three buses."""
    with open(path, "w", encoding="utf-8") as f:
        for number in (1, 2, 3):
            f.write(f"RACKFS_I2C{number}_BUS={bus(rack_mount, number)}\n")
