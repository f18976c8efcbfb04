#!/usr/bin/env python3
"""A device that stops reading while phone peers flood RAW lines toward it.

The pseudo-terminal's reading side is never read, so every write to the
device stalls once the terminal's buffer is full. Phone peers send
"G1 RAW …" lines (relayed to the device) as fast as the daemon takes them.
Meanwhile the device still plays a note every 100 ms: its lines must keep
reaching the interpreter (counted at the hub's ingest endpoint, which only
device lines reach) and MIDI (counted by a JACK listener, which loses what
falls into cycles the JACK server could not finish in time on a loaded
machine; their count is printed). Prints the daemon's peak memory.

    stalled_device.py [--seconds 60] [--phones 4] [--daemon PATH] [--keep]
"""
import socket
import sys
import threading
import time

import peers


def main(argv):
    seconds = peers.option(argv, "--seconds", 60)
    phones = peers.option(argv, "--phones", 4)
    work = peers.Workspace()
    link = work.path("controller")
    jack = peers.Jack(work)
    hub = peers.FakeHub()
    engine = peers.FakeDsp(keep_bytes=False)
    engine.start()
    monitor = peers.MidiMonitor(jack)
    device = peers.Device(link)  # never drained: the device has stalled
    device.plug()
    daemon = peers.Daemon(peers.daemon_path(argv), work, link)
    flooding = threading.Event()
    flooding.set()
    phone_bytes = [0] * phones
    device_lines = [0]

    def flood(index):
        line = ("G1 RAW FLOOD " + "x" * 100 + "\n").encode()
        chunk = line * 500
        with socket.create_connection(("127.0.0.1", peers.PHONE_PORT)) as phone:
            while flooding.is_set():
                try:
                    phone.sendall(chunk)
                except OSError:
                    return
                phone_bytes[index] += len(chunk)

    def device_talks():
        while flooding.is_set():
            device.send(b"G1 NOTEON 1 60 100\n")
            device_lines[0] += 1
            time.sleep(0.1)

    samples = []
    try:
        monitor.connect(jack)
        if not peers.wait_until(lambda: daemon.count(peers.connected_line(link)) >= 1, 30):
            raise RuntimeError("the daemon did not open the device")
        before = daemon.status()
        threads = [threading.Thread(target=flood, args=(i,)) for i in range(phones)]
        threads.append(threading.Thread(target=device_talks))
        for thread in threads:
            thread.start()
        started = time.monotonic()
        while time.monotonic() - started < seconds and daemon.alive():
            time.sleep(1)
            samples.append(daemon.status())
        flooding.clear()
        for thread in threads:
            thread.join(10)
        stopped = time.monotonic()
        caught_up = peers.wait_until(lambda: monitor.count("90") >= device_lines[0], 30)
        catch_up = time.monotonic() - stopped
        at_midi = monitor.count("90")
        peers.wait_until(lambda: hub.ingested_count("G1 NOTEON 1 60 100") >= device_lines[0], 5)
        ingested = hub.ingested_count("G1 NOTEON 1 60 100")
        late_cycles = jack.late_cycles(work)
        device.unplug()  # the device goes away: nothing waits on it any longer
        alive = daemon.alive()
        after = daemon.status() if alive else {}
    finally:
        flooding.clear()
        daemon.stop()
        monitor.stop()
        engine.stop()
        hub.stop()
        jack.stop()
    log = daemon.log()
    peers.report(f"stalled device under a RAW flood for {seconds} s", [
        ("phone peers / MB sent", f"{phones} / {sum(phone_bytes) / 1e6:.1f}"),
        ("daemon RSS before (MB)", f"{before['VmRSS'] / 1024:.1f}"),
        ("peak RSS, VmHWM (MB)", f"{max(s['VmHWM'] for s in samples) / 1024:.1f}" if samples else "-"),
        ("peak RssAnon (MB)", f"{max(s['RssAnon'] for s in samples) / 1024:.1f}" if samples else "-"),
        ("RssAnon at the end of the flood (MB)", f"{samples[-1]['RssAnon'] / 1024:.1f}" if samples else "-"),
        ("device notes sent / at the hub's ingest / at MIDI", f"{device_lines[0]} / {ingested} / {at_midi}"),
        ("JACK server log lines on late cycles or xruns", late_cycles),
        ("after the flood stopped, MIDI " + ("caught up in (s)" if caught_up else "still short after (s)"),
         f"{catch_up:.1f}"),
        ("lines at the DSP engine (RAW ones included)", engine.lines()),
        ("daemon log lines", len(log)),
        ("daemon alive at the end", alive),
    ])
    if "--keep" in argv:
        print(f"  daemon log kept in {daemon.log_path}")
    else:
        work.remove()
    return 0 if alive else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
