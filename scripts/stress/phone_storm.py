#!/usr/bin/env python3
"""2,000 phone connection attempts while the device keeps playing.

First 1,000 connections opened and held idle (what once took every
descriptor of the daemon); those the daemon admits stay open while 1,000
more connect, send a line and wait to be closed.
Meanwhile the device sends a note every 10 ms: its lines must still reach
MIDI and the DSP engine, and the hub must still be polled every 2 s.

    phone_storm.py [--held 1000] [--quick 1000] [--daemon PATH]
"""
import resource
import socket
import sys
import threading
import time

import peers


def main(argv):
    held_count = peers.option(argv, "--held", 1000)
    quick_count = peers.option(argv, "--quick", 1000)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, held_count + 512)), hard))
    work = peers.Workspace()
    link = work.path("controller")
    jack = peers.Jack(work)
    monitor = peers.MidiMonitor(jack)
    hub = peers.FakeHub()
    engine = peers.FakeDsp(keep_bytes=False)
    engine.start()
    device = peers.Device(link)
    device.drain()
    device.plug()
    daemon = peers.Daemon(peers.daemon_path(argv), work, link)
    playing = threading.Event()
    playing.set()
    notes = [0]

    def play():
        while playing.is_set():
            device.send(b"G1 NOTEON 1 60 100\n")
            notes[0] += 1
            time.sleep(0.01)

    def closed_at_once(phone):
        phone.settimeout(1.0)
        try:
            return phone.recv(1) == b""
        except socket.timeout:
            return False
        except OSError:
            return True

    try:
        monitor.connect(jack)
        if not peers.wait_until(lambda: daemon.count(peers.connected_line(link)) >= 1, 30):
            raise RuntimeError("the daemon did not open the device")
        started = time.monotonic()
        polls_before = hub.count("/api/agents/list")
        midi_before, dsp_before = monitor.count("90"), engine.lines()
        player = threading.Thread(target=play)
        player.start()

        held, failed_connects = [], 0
        for _ in range(held_count):
            try:
                held.append(socket.create_connection(("127.0.0.1", peers.PHONE_PORT), timeout=2))
            except OSError:
                failed_connects += 1
        time.sleep(1)
        peak_fds = daemon.status()["fds"]
        admitted = [phone for phone in held if not closed_at_once(phone)]
        refused_held = len(held) - len(admitted)
        for phone in held:
            if phone not in admitted:
                phone.close()
        time.sleep(4)  # the admitted ones stay idle: the hub polls, the device plays

        # With the admitted connections still open, every further one is refused.
        refused_quick = 0
        for _ in range(quick_count):
            try:
                with socket.create_connection(("127.0.0.1", peers.PHONE_PORT), timeout=2) as phone:
                    phone.sendall(b"G1 CC 1 7 1\n")
                    refused_quick += closed_at_once(phone)
            except OSError:
                failed_connects += 1
        peak_fds = max(peak_fds, daemon.status()["fds"])
        for phone in admitted:
            phone.close()
        playing.clear()
        player.join()
        duration = time.monotonic() - started
        # Everything the device sent lands.
        peers.wait_until(lambda: monitor.count("90") - midi_before >= notes[0], 5)
        notes_sent = notes[0]
        at_midi = monitor.count("90") - midi_before
        at_dsp = engine.lines() - dsp_before
        polls = hub.count("/api/agents/list") - polls_before

        # A phone connection after the storm works as before.
        with socket.create_connection(("127.0.0.1", peers.PHONE_PORT)) as phone:
            phone.sendall(b"G1 NOTEON 2 61 100\n")
            phone_works = peers.wait_until(lambda: monitor.count("91") >= 1, 5)
        alive = daemon.alive()
        refusal_lines = daemon.count_prefix("[zembrad-serial] ⚠️ 9001 已有 8 个连接")
        midi_refusals = daemon.count_prefix("MIDIReceivedEventList 失败")
        late_cycles = jack.late_cycles(work)
    finally:
        playing.clear()
        daemon.stop()
        monitor.stop()
        engine.stop()
        hub.stop()
        jack.stop()
        device.unplug()
    peers.report("2,000 phone connection attempts", [
        ("attempts (held idle + quick)", f"{held_count + quick_count} ({held_count} + {quick_count})"),
        ("connects that failed outright", failed_connects),
        ("held: admitted / closed by the daemon at once", f"{len(held) - refused_held} / {refused_held}"),
        ("quick, while 8 are open: closed at once", f"{refused_quick} of {quick_count}"),
        ("refusal log lines", refusal_lines),
        ("daemon descriptors at the peak", peak_fds),
        ("storm duration (s)", f"{duration:.1f}"),
        ("device notes sent / at MIDI / at the DSP engine", f"{notes_sent} / {at_midi} / {at_dsp}"),
        ("MIDI sends the daemon saw refused (log lines)", midi_refusals),
        ("JACK server log lines on late cycles or xruns", late_cycles),
        ("hub agent polls during the storm (expected ~duration/2)", polls),
        ("a phone connection after the storm works", phone_works),
        ("daemon alive at the end", alive),
    ])
    work.remove()
    return 0 if alive and phone_works else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
