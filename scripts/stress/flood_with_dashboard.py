#!/usr/bin/env python3
"""A device that floods command lines while the hub feeds a 48-line dashboard.

The device writes lines as fast as the daemon reads them; the hub's agent
list makes a dashboard block of 48 lines every 2 s, which the device reads.
Prints the daemon's private memory (RssAnon) over the run, which should stay
flat, and its CPU time per line read.

    flood_with_dashboard.py [--seconds 600] [--daemon PATH]
"""
import sys
import threading
import time

import peers


def main(argv):
    seconds = peers.option(argv, "--seconds", 600)
    work = peers.Workspace()
    link = work.path("controller")
    jack = peers.Jack(work)
    hub = peers.FakeHub(peers.dashboard_agents())
    engine = peers.FakeDsp(keep_bytes=False)
    engine.start()
    device = peers.Device(link)
    device.drain()
    device.plug()
    daemon = peers.Daemon(peers.daemon_path(argv), work, link)
    flooding = threading.Event()
    flooding.set()
    lines_per_chunk = 1000
    chunk = ("G1 NOTEON 1 60 100\nG1 CC 1 7 64\nG1 NOTEOFF 1 60 0\nG1 FX 12\n" * (lines_per_chunk // 4)).encode()
    written = [0]

    def flood():
        while flooding.is_set():
            device.send(chunk)
            written[0] += lines_per_chunk

    rows = []
    try:
        if not peers.wait_until(lambda: daemon.count(peers.connected_line(link)) >= 1, 30):
            raise RuntimeError("the daemon did not open the device")
        time.sleep(3)  # the first dashboards are written
        flooder = threading.Thread(target=flood)
        cpu0, lines0, t0 = daemon.cpu_seconds(), written[0], time.monotonic()
        flooder.start()
        print(f"{'s':>5} {'lines read':>12} {'RssAnon MB':>10} {'VmRSS MB':>9} {'CPU s':>7} {'µs/line':>8}")
        while time.monotonic() - t0 < seconds and daemon.alive():
            time.sleep(10)
            status = daemon.status()
            cpu, lines = daemon.cpu_seconds() - cpu0, written[0] - lines0
            rows.append((time.monotonic() - t0, lines, status["RssAnon"], status["VmRSS"], cpu))
            print(f"{rows[-1][0]:5.0f} {lines:12d} {status['RssAnon'] / 1024:10.1f} {status['VmRSS'] / 1024:9.1f} "
                  f"{cpu:7.1f} {cpu / max(lines, 1) * 1e6:8.2f}", flush=True)
        flooding.clear()
        flooder.join(10)
        alive = daemon.alive()
    finally:
        flooding.clear()
        daemon.stop()
        engine.stop()
        hub.stop()
        jack.stop()
        device.unplug()
    blocks = bytes(device.received).count(b"AG ")
    block_lines = bytes(device.received).count(b"\n")
    first = [row[2] for row in rows[: max(1, len(rows) // 5)]]
    last = [row[2] for row in rows[-max(1, len(rows) // 5):]]
    duration, lines, cpu = rows[-1][0], rows[-1][1], rows[-1][4]
    peers.report(f"flooding device with a 48-line dashboard every 2 s, {duration:.0f} s", [
        ("lines read by the daemon", lines),
        ("lines per second", f"{lines / duration:.0f}"),
        ("CPU per line (µs)", f"{cpu / max(lines, 1) * 1e6:.2f}"),
        ("RssAnon first fifth / last fifth, mean (MB)",
         f"{sum(first) / len(first) / 1024:.1f} / {sum(last) / len(last) / 1024:.1f}"),
        ("RssAnon min / max (MB)", f"{min(r[2] for r in rows) / 1024:.1f} / {max(r[2] for r in rows) / 1024:.1f}"),
        ("dashboard blocks the device got (lines)", f"{blocks} ({block_lines})"),
        ("hub agent polls", hub.count("/api/agents/list")),
        ("lines at the DSP engine", engine.lines()),
        ("daemon alive at the end", alive),
    ])
    work.remove()
    return 0 if alive else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
