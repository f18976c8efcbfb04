#!/usr/bin/env python3
"""Bursts of Control Changes from the device while busy loops fill the cores.

The daemon is started through scripts/run-daemon.sh (or --run-script PATH,
another checkout's, for a before and after), which builds it and, as there
is no ALSA sequencer here, starts its private JACK server "zembrad-run". A
counting JACK client (jack_midi_counter, built under build/) hears the
daemon's port in its own process callback. The device sends --messages
Control Changes in bursts of --burst lines, --gap-ms apart, while --busy
busy loops run. Prints how many arrived and in order, the real-time threads
of the server and the daemon, the refused sends, and the load average.

Run it where nothing else holds 8765, 9001, 9002 or the server name (the
isolation tool gives a private loopback and /dev/shm).

    midi_bursts_under_load.py [--messages 3000] [--burst 10] [--gap-ms 10]
        [--busy 2] [--run-script PATH] [--counter PATH]
"""
import glob
import os
import subprocess
import sys
import time

import peers

SERVER = "zembrad-run"  # the run script's private server
SCHED_FIFO, SCHED_RR = 1, 2


def counter_path(argv):
    if "--counter" in argv:
        return os.path.abspath(argv[argv.index("--counter") + 1])
    built = glob.glob(os.path.join(peers.REPO, "build", "*", "bench", "jack_midi_counter"))
    if not built:
        sys.exit("no built jack_midi_counter under build/: build it or pass --counter PATH")
    return max(built, key=os.path.getmtime)


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listed:
            return [int(child) for child in listed.read().split()]
    except OSError:
        return []


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


def realtime_threads(pid):
    """Threads of the process with a real-time policy, and all its threads."""
    realtime, total = 0, 0
    for stat_path in glob.glob(f"/proc/{pid}/task/*/stat"):
        try:
            with open(stat_path) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += 1
        if int(fields[38]) in (SCHED_FIFO, SCHED_RR):  # field 41, policy
            realtime += 1
    return realtime, total


class Counter:
    """jack_midi_counter on the run script's server."""

    def __init__(self, path):
        env = dict(os.environ, JACK_DEFAULT_SERVER=SERVER)
        self.process = subprocess.Popen([path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the counting client did not start")

    def figures(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        words = self.process.stdout.readline().split()
        return {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}

    def stop(self):
        self.process.stdin.close()
        self.process.wait(10)


def jack_tool(*args):
    return subprocess.run(list(args), env=dict(os.environ, JACK_DEFAULT_SERVER=SERVER), capture_output=True,
                          text=True)


def main(argv):
    messages = peers.option(argv, "--messages", 3000)
    burst = peers.option(argv, "--burst", 10)
    gap = peers.option(argv, "--gap-ms", 10.0) / 1000
    busy = peers.option(argv, "--busy", 2)
    run_script = os.path.abspath(argv[argv.index("--run-script") + 1]) if "--run-script" in argv else \
        os.path.join(peers.REPO, "scripts", "run-daemon.sh")
    os.environ.pop("JACK_DEFAULT_SERVER", None)  # the run script picks its server itself
    work = peers.Workspace()
    link = work.path("controller")
    hub = peers.FakeHub()
    engine = peers.FakeDsp(keep_bytes=False)
    engine.start()
    device = peers.Device(link)
    device.drain()
    device.plug()
    daemon = peers.Daemon(run_script, work, link)
    counter = None
    loops = []
    try:
        # The run script builds the daemon first.
        if not peers.wait_until(lambda: daemon.count(peers.connected_line(link)) >= 1 or not daemon.alive(), 1800, 0.5):
            raise RuntimeError("the daemon did not open the device")
        if not daemon.alive():
            raise RuntimeError("the run script ended: " + " | ".join(daemon.log()[-5:]))
        if not peers.wait_until(lambda: "ZembraD-Serial:ZembraD" in jack_tool("jack_lsp").stdout, 10, 0.1):
            raise RuntimeError("the daemon's MIDI port did not appear on " + SERVER)
        counter = Counter(counter_path(argv))
        if jack_tool("jack_connect", "ZembraD-Serial:ZembraD", "midi-counter:in").returncode != 0:
            raise RuntimeError("could not connect the counting client")
        server = next((pid for pid in children(daemon.pid) if command_name(pid) == "jackd"), None)
        midi_daemon = next((pid for pid in children(daemon.pid) if command_name(pid).startswith("zembrad-serial")), None)
        server_rt = realtime_threads(server) if server else None
        daemon_rt = realtime_threads(midi_daemon) if midi_daemon else None

        loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(busy)]
        time.sleep(1)  # the loops have the cores
        load_before = os.getloadavg()[0]
        started = time.monotonic()
        for first in range(0, messages, burst):
            due = started + (first // burst) * gap
            time.sleep(max(0.0, due - time.monotonic()))
            device.send("".join(f"G1 CC 1 {i // 128} {i % 128}\n" for i in range(first, min(first + burst, messages)))
                        .encode())
        sending = time.monotonic() - started
        # Everything arrives, or nothing more has arrived for 5 s.
        heard, still = -1, time.monotonic()
        while time.monotonic() - still < 5:
            figures = counter.figures()
            if figures["heard"] >= messages:
                break
            if figures["heard"] != heard:
                heard, still = figures["heard"], time.monotonic()
            time.sleep(0.2)
        load_after = os.getloadavg()[0]
        alive = daemon.alive()
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        if counter:
            counter.stop()  # clients leave before the server stops
        daemon.stop()
        device.unplug()
        engine.stop()
        hub.stop()
    log = daemon.log()
    scheduling = [line for line in log if line.startswith("[run-daemon]") and "real-time" in line]
    peers.report(f"{messages} Control Changes in bursts of {burst}, {gap * 1000:.0f} ms apart, {busy} busy loops", [
        ("run script", run_script),
        ("run script on scheduling", scheduling[0] if scheduling else "(nothing said)"),
        ("real-time threads: server / daemon",
         f"{server_rt[0] if server_rt else '-'} of {server_rt[1] if server_rt else '-'}"
         f" / {daemon_rt[0] if daemon_rt else '-'} of {daemon_rt[1] if daemon_rt else '-'}"),
        ("sending took (s)", f"{sending:.2f}"),
        ("arrived at the counting client", f"{figures['heard']} of {messages}"),
        ("in order (each right after the one before)", figures["in-order"]),
        ("xruns the counting client saw", figures["xruns"]),
        ("refused sends logged (first three only)", sum(1 for line in log if "MIDIReceivedEventList" in line)),
        ("load average, 1 min, before / after", f"{load_before:.2f} / {load_after:.2f}"),
        ("daemon alive at the end", alive),
    ])
    work.remove()
    return 0 if alive and figures["heard"] == messages else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
