"""Figures of rackfs-mqtt through a live mount on the simulated rack, with a
real broker on 127.0.0.1 (a plain script: the figures come from a live
mount and broker, not from a loop Google Benchmark could repeat).

1. Latency from a digital input change (a level set through the simulated
   rack's control file) to its message at a subscriber, median and p99,
   next to a poll(2) waiter's wake on the same file for the same change.
2. Commands: QoS 1 commands at a rate to the 16 channels of a digital
   output module for a while; every one must reach the rack's wire, in
   order per channel. The bridge's CPU time and private memory.

Needs root, /dev/fuse and mosquitto; run it in a mount namespace of its own:

  tests/support/run-private python3 bench/mqtt_bench.py build/default [CHANGES] [SECONDS] [RATE]

(defaults 300 changes, 60 s, 1000 commands a second)."""

import os
import random
import select
import signal
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "packaging"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "mqtt"))
import packaging_support as support  # noqa: E402
import mqtt_support as mq  # noqa: E402

P = "rackfs/bench"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def private_kib(pid):
    total = 0
    with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
    return total


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def latency(rig_dir, tree, rack_mount, broker, changes):
    path = os.path.join(tree, "digital-input/0/channel/0/state.txt")
    topic = P + "/digital-input/0/channel/0"
    arrivals = {}
    wakes = {}
    lock = threading.Lock()
    sub = mq.Subscriber(broker.port, (topic,))
    got = []

    def on_message(client, userdata, message):
        now = time.monotonic()
        with lock:
            got.append((now, message.payload.decode()))

    sub.client.on_message = on_message
    fd = os.open(path, os.O_RDONLY)
    os.pread(fd, 16, 0)
    stop = threading.Event()
    waker = []

    def wait():
        poller = select.poll()
        poller.register(fd, select.POLLPRI)
        while not stop.is_set():
            if poller.poll(200):
                now = time.monotonic()
                value = os.pread(fd, 16, 0).decode().strip()
                waker.append((now, value))

    thread = threading.Thread(target=wait, daemon=True)
    thread.start()
    time.sleep(0.5)
    with lock:
        got.clear()
    control = os.path.join(rack_mount, "control")
    level = 0xFFFF
    for i in range(changes):
        level ^= 0x0001
        value = "1" if level & 1 == 0 else "0"
        start = time.monotonic()
        with open(control, "w", encoding="utf-8") as f:
            f.write(f"set-levels 0 {level:#06x}\n")
        mq.wait_for(lambda: any(v == value and t >= start for t, v in list(got)), 5, 0.001)
        mq.wait_for(lambda: any(v == value and t >= start for t, v in list(waker)), 5, 0.001)
        with lock:
            arrivals[i] = next((t - start for t, v in got if v == value and t >= start), None)
        wakes[i] = next((t - start for t, v in list(waker) if v == value and t >= start), None)
        got.clear()
        waker.clear()
        time.sleep(random.uniform(0.02, 0.05))
    stop.set()
    thread.join()
    os.close(fd)
    sub.close()
    message = [v * 1000 for v in arrivals.values() if v is not None]
    woken = [v * 1000 for v in wakes.values() if v is not None]
    print(f"change to message, {len(message)} of {changes} changes: median {statistics.median(message):.2f} ms, "
          f"p99 {percentile(message, 0.99):.2f} ms")
    print(f"change to poll(2) wake, {len(woken)} of {changes}: median {statistics.median(woken):.2f} ms, "
          f"p99 {percentile(woken, 0.99):.2f} ms")
    print(f"message minus wake, medians: {statistics.median(message) - statistics.median(woken):.2f} ms")


def commands(transcript, bridge, broker, seconds, rate):
    channels = 16
    sub = mq.Subscriber(broker.port, (P + "/status",))
    sub.client.max_inflight_messages_set(0)
    sub.client.max_queued_messages_set(0)
    with open(transcript, encoding="utf-8") as f:
        before = sum(1 for _ in f)
    cpu_before = cpu_seconds(bridge.process.pid)
    values = [0] * channels
    sent = 0
    start = time.monotonic()
    total = int(seconds * rate)
    while sent < total:
        due = start + sent / rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        channel = sent % channels
        values[channel] ^= 1
        sub.client.publish(f"{P}/digital-output/0/channel/{channel}/set", str(values[channel]),
                           qos=1)
        sent += 1
    published = time.monotonic() - start
    expected = 0
    for c in range(channels):
        expected |= values[c] << c
    final = f"W20[12 {expected & 0xFF:02X} {expected >> 8:02X}] ok"

    def writes():
        with open(transcript, encoding="utf-8") as f:
            lines = f.readlines()[before:]
        return [line for line in lines if "bus=3" in line and "W20[12 " in line]

    mq.wait_for(lambda: len(writes()) >= total, 120, 0.2)
    drained = time.monotonic() - start
    cpu = cpu_seconds(bridge.process.pid) - cpu_before
    memory = private_kib(bridge.process.pid)
    words = [int(w.split("W20[12 ")[1][3:5] + w.split("W20[12 ")[1][0:2], 16) for w in writes()]
    previous = 0
    faults = 0
    per_channel = [0] * channels
    for word in words:
        changed = word ^ previous
        if changed == 0 or changed & (changed - 1):
            faults += 1
        else:
            per_channel[changed.bit_length() - 1] += 1
        previous = word
    sub.close()
    print(f"{total} commands at {rate}/s to {channels} channels, published in {published:.1f} s, "
          f"on the wire after {drained:.1f} s: {len(words)} writes, {faults} out of order or lost, "
          f"per channel {min(per_channel)} to {max(per_channel)} (want {total // channels}), "
          f"last word {'as sent' if words and final in writes()[-1] else 'NOT as sent'}")
    print(f"bridge: {cpu:.2f} s CPU for the run ({100 * cpu / drained:.1f} % of a core), "
          f"private memory {memory} KiB")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    changes = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    rate = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    rackfs = os.path.join(build, "rackfs")
    sim = os.path.join(build, "sim/server/rackfs-sim")
    bridge_binary = os.path.join(build, "tools/mqtt/rackfs-mqtt")
    cleanups = []
    directory = support.scratch_directory(
        lambda function, *args, **kwargs: cleanups.append(lambda: function(*args, **kwargs)))
    transcript = os.path.join(directory, "transcript")
    tree = os.path.join(directory, "io")
    try:
        with support.simulated_rack(sim, directory, "-t", transcript, "-m", "digital-output 0",
                                    "-m", "digital-input 0") as rack:
            rack_mount = rack.argv[-1]
            argv = [rackfs, tree] + [support.bus(rack_mount, n) for n in (1, 2, 3)]
            with support.started(argv, tree, f"Created filesystem at {tree}.\n"):
                with mq.broker(directory) as broker:
                    bridge = support.Program([bridge_binary, "-b", f"mqtt://127.0.0.1:{broker.port}",
                                              "-p", P, tree])
                    try:
                        status = mq.Subscriber(broker.port, (P + "/status",))
                        if not status.wait_for(P + "/status", "online"):
                            raise SystemExit(f"the bridge did not come online\n{bridge.describe()}")
                        status.close()
                        latency(directory, tree, rack_mount, broker, changes)
                        commands(transcript, bridge, broker, seconds, rate)
                    finally:
                        bridge.stop(signal.SIGTERM)
                        bridge.kill()
    finally:
        for cleanup in cleanups:
            cleanup()


if __name__ == "__main__":
    main()
