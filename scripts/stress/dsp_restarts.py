#!/usr/bin/env python3
"""Restarts the DSP engine again and again while the device sends numbered lines.

After each restart lines must arrive again, and in order: within each
connection and from one connection to the next. Lines sent while the engine
is away are lost by design; their count is printed.

    dsp_restarts.py [--restarts 50] [--up 0.4] [--down 0.2] [--daemon PATH]
"""
import statistics
import sys
import threading
import time

import peers


def main(argv):
    restarts = peers.option(argv, "--restarts", 50)
    up = peers.option(argv, "--up", 0.4)
    down = peers.option(argv, "--down", 0.2)
    work = peers.Workspace()
    link = work.path("controller")
    jack = peers.Jack(work)
    hub = peers.FakeHub()
    device = peers.Device(link)
    device.drain()
    device.plug()
    daemon = peers.Daemon(peers.daemon_path(argv), work, link)
    sent = [0]
    sending = threading.Event()
    sending.set()

    def send_numbered():
        while sending.is_set():
            try:
                device.send(f"G1 SEQ {sent[0]}\n".encode())
            except OSError:
                return
            sent[0] += 1
            time.sleep(0.002)

    engines = []
    first_line_after = []
    try:
        if not peers.wait_until(lambda: daemon.count(peers.connected_line(link)) >= 1, 30):
            raise RuntimeError("the daemon did not open the device")
        sender = threading.Thread(target=send_numbered)
        sender.start()
        for _ in range(restarts + 1):  # the first start and the restarts
            engine = peers.FakeDsp()
            started = time.monotonic()
            engine.start()
            engines.append(engine)
            arrived = peers.wait_until(lambda: engine.lines(), up * 10)
            first_line_after.append(time.monotonic() - started if arrived else None)
            time.sleep(up)
            engine.stop()
            time.sleep(down)
        sending.clear()
        sender.join()
        alive = daemon.alive()
    finally:
        sending.clear()
        daemon.stop()
        hub.stop()
        jack.stop()
        device.unplug()
    numbers_per_engine = [[int(line.split()[2]) for line in engine.lines() if line.startswith("G1 SEQ ")]
                          for engine in engines]
    disordered = 0
    last = -1
    for numbers in numbers_per_engine:
        for number in numbers:
            if number <= last:
                disordered += 1
            last = number
    received = sum(len(numbers) for numbers in numbers_per_engine)
    restarted = numbers_per_engine[1:]
    delays = [delay for delay in first_line_after[1:] if delay is not None]
    peers.report("DSP engine restarted while the device sends numbered lines", [
        ("restarts", restarts),
        ("restarts after which lines arrived", sum(1 for numbers in restarted if numbers)),
        ("lines out of order", disordered),
        ("lines sent / received", f"{sent[0]} / {received}"),
        ("lines lost while the engine was away", sent[0] - received),
        ("first line after a restart, median / max (s)",
         f"{statistics.median(delays):.3f} / {max(delays):.3f}" if delays else "-"),
        ("connections per engine run", "/".join(sorted({str(e.connection_count()) for e in engines}))),
        ("daemon alive at the end", alive),
    ])
    work.remove()
    return 0 if alive and disordered == 0 and all(restarted) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
