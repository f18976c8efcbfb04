#!/usr/bin/env python3
"""Unplugs and replugs the device behind a fixed path, again and again.

After each reconnect the device sends numbered lines; every one of them must
reach the DSP engine (goal: none lost). Each connection is kept for more
than a second, as a real session would be.

    unplug_replug.py [--cycles 100] [--lines 50] [--daemon PATH]
"""
import statistics
import sys
import time

import peers


def main(argv):
    cycles = peers.option(argv, "--cycles", 100)
    lines = peers.option(argv, "--lines", 50)
    work = peers.Workspace()
    link = work.path("controller")
    jack = peers.Jack(work)
    hub = peers.FakeHub()
    engine = peers.FakeDsp()
    engine.start()
    daemon = peers.Daemon(peers.daemon_path(argv), work, link)
    connected = peers.connected_line(link)
    lost_per_cycle, reconnect_seconds, disordered = [], [], 0
    try:
        for cycle in range(cycles):
            device = peers.Device(link)
            device.drain()
            plugged = time.monotonic()
            device.plug()
            if not peers.wait_until(lambda: daemon.count(connected) >= cycle + 1, 60):
                print(f"cycle {cycle}: the daemon did not reconnect within 60 s", file=sys.stderr)
                device.unplug()
                break
            reconnect_seconds.append(time.monotonic() - plugged)
            prefix = f"G1 CYCLE {cycle} "
            for first in range(0, lines, 10):  # a few writes of several lines
                device.send("".join(f"{prefix}{i}\n" for i in range(first, min(first + 10, lines))).encode())
            peers.wait_until(lambda: sum(1 for l in engine.lines() if l.startswith(prefix)) >= lines, 5)
            got = [int(l.rsplit(" ", 1)[1]) for l in engine.lines() if l.startswith(prefix)]
            lost_per_cycle.append(lines - len(set(got)))
            if got != sorted(got):
                disordered += 1
            # A connection that lasted over a second: the reopen never backs off.
            time.sleep(max(0.0, 1.2 - (time.monotonic() - plugged - reconnect_seconds[-1])))
            device.unplug()
        alive = daemon.alive()
    finally:
        daemon.stop()
        engine.stop()
        hub.stop()
        jack.stop()
    done = len(lost_per_cycle)
    peers.report("unplug/replug behind a fixed path", [
        ("cycles completed", f"{done} of {cycles}"),
        ("lines sent after reconnect", done * lines),
        ("lines lost after reconnect", sum(lost_per_cycle)),
        ("cycles with a loss", sum(1 for lost in lost_per_cycle if lost)),
        ("cycles out of order", disordered),
        ("reconnect time median / max (s)",
         f"{statistics.median(reconnect_seconds):.2f} / {max(reconnect_seconds):.2f}" if reconnect_seconds else "-"),
        ("daemon alive at the end", alive),
    ])
    work.remove()
    return 0 if done == cycles and sum(lost_per_cycle) == 0 and alive else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
