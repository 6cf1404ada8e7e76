"""A real broker for the bridge's tests, and a subscriber that records what
it receives: the broker runs on 127.0.0.1 on a free port with a
configuration of the test's own (no persistence), and is stopped by its pid."""

import contextlib
import os
import socket
import subprocess
import sys
import threading
import time

try:
    import paho.mqtt.client as paho
except ImportError:  # a Python of its own beside the system's, as pyenv makes
    sys.path.append("/usr/lib/python3/dist-packages")
    import paho.mqtt.client as paho

WAIT = 30.0  # seconds; generous, the machine may be loaded


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=WAIT, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Broker:
    """mosquitto with its own configuration in `directory`. Extra lines go
    into the configuration (a password file, TLS files)."""

    def __init__(self, directory, extra=(), port=None):
        self.directory = directory
        self.port = port or free_port()
        self.extra = list(extra)
        self.process = None
        self.config = os.path.join(directory, f"mosquitto-{self.port}.conf")
        self.log = os.path.join(directory, f"mosquitto-{self.port}.log")

    def start(self):
        lines = [f"listener {self.port} 127.0.0.1", "persistence false",
                 "log_dest stderr", "log_type error", "log_type warning"]
        if not any(line.startswith("allow_anonymous") for line in self.extra):
            lines.append("allow_anonymous true")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("\n".join(lines + self.extra) + "\n")
        log = open(self.log, "ab")
        self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=log)
        log.close()

        def listening():
            if self.process.poll() is not None:
                raise AssertionError(f"mosquitto ended:\n{self.describe()}")
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0

        if not wait_for(listening):
            raise AssertionError(f"mosquitto does not listen:\n{self.describe()}")
        return self

    def stop(self, kill=False):
        if self.process is None:
            return
        if self.process.poll() is None:
            if kill:
                os.kill(self.process.pid, 9)
            else:
                os.kill(self.process.pid, 15)
        self.process.wait(WAIT)
        self.process = None

    def describe(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""


@contextlib.contextmanager
def broker(directory, extra=()):
    b = Broker(directory, extra).start()
    try:
        yield b
    finally:
        b.stop()


class Subscriber:
    """A client that subscribes to patterns and keeps every message:
    (topic, payload as text, retained)."""

    def __init__(self, port, patterns=("#",), tls_ca=None, host="127.0.0.1", auth=None):
        self.messages = []
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.client = paho.Client(client_id=f"test-{os.getpid()}-{id(self)}", clean_session=True)
        if auth:
            self.client.username_pw_set(*auth)
        if tls_ca:
            self.client.tls_set(ca_certs=tls_ca)
        self.patterns = patterns
        self.client.on_connect = self._connected
        self.client.on_subscribe = self._subscribed
        self._pending = len(patterns)
        self.client.on_message = self._message
        self.client.connect(host, port, keepalive=30)
        self.client.loop_start()
        if not self.connected.wait(WAIT):
            raise AssertionError("the test's subscriber did not connect")

    def _connected(self, client, userdata, flags, rc):
        for pattern in self.patterns:
            client.subscribe(pattern, qos=1)

    def _subscribed(self, client, userdata, mid, granted_qos):
        # Ready once every subscription is answered: a message published
        # after that reaches this subscriber.
        self._pending -= 1
        if self._pending == 0:
            self.connected.set()

    def _message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode(errors="replace"),
                                  bool(message.retain)))

    def publish(self, topic, payload, retain=False, qos=1):
        info = self.client.publish(topic, payload, qos=qos, retain=retain)
        info.wait_for_publish()

    def snapshot(self):
        with self.lock:
            return list(self.messages)

    def clear(self):
        with self.lock:
            self.messages.clear()

    def last(self, topic):
        for t, payload, _ in reversed(self.snapshot()):
            if t == topic:
                return payload
        return None

    def payloads(self, topic):
        return [payload for t, payload, _ in self.snapshot() if t == topic]

    def wait_for(self, topic, payload, timeout=WAIT):
        return wait_for(lambda: self.last(topic) == payload, timeout)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()
