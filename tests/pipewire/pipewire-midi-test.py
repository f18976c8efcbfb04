#!/usr/bin/python3
"""The built daemon on a headless PipeWire desktop without a sound card.

PipeWire and WirePlumber run on a private session bus with a private
XDG_RUNTIME_DIR, and no JACK server runs. The daemon is started as the run
script and the systemd unit start it there: its device, nothing else (no
ZEMBRAD_MIDI, no library path). A JACK client on PipeWire's JACK library
(jack_midi_dump under pw-jack) listens to the daemon's port, linked with
pw-link. The test counts 1,000 of 1,000 notes there, then the clock.

Usage: pipewire-midi-test.py DAEMON

Where the machine has sound devices, it runs itself again inside a mount
namespace of its own (as root) with /dev/snd and /dev/shm empty: a machine
without a sound card. Exits 77 (skipped) where that cannot be done, or
where a default JACK server runs (the daemon would rightly take that one).
"""
import os
import pty
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SKIP = 77
NOTES = 1000
BPM = 120
INSIDE = "ZEMBRAD_PIPEWIRE_TEST_ISOLATED"  # set by this test for its second start only


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def eventually(check, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while True:
        if check():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def isolate_and_run_again():
    """This test again, in a mount namespace where /dev/snd and /dev/shm (a
    JACK server's registry) are empty; None where there can be none."""
    unshare = ["unshare", "--mount", "--propagation", "private"]
    try:
        if subprocess.call(unshare + ["true"], stderr=subprocess.DEVNULL) != 0:
            return None
    except OSError:
        return None
    script = (
        "mount -t tmpfs -o mode=755 tmpfs /dev/snd && "
        "mount -t tmpfs -o mode=1777 tmpfs /dev/shm && "
        'exec "$0" "$@"'
    )
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.call(unshare + ["sh", "-c", script, sys.executable, os.path.abspath(__file__)] +
                           sys.argv[1:], env=env)


class Session:
    """The programs of the test desktop, each stopped by its PID."""

    def __init__(self, folder):
        self.folder = folder
        self.children = []

    def start(self, name, argv, env):
        out = open(os.path.join(self.folder, name + ".out"), "wb")
        err = open(os.path.join(self.folder, name + ".err"), "wb")
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        out.close()
        err.close()
        self.children.append(child)
        return child

    def log(self, name, stream="err"):
        return read(os.path.join(self.folder, "%s.%s" % (name, stream)))

    def stop(self, child):
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()

    def stop_all(self):
        # Clients first, the servers last, the bus at the very end.
        for child in reversed(self.children):
            self.stop(child)


def run_tool(argv, env, seconds=10):
    try:
        done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=seconds)
        return done.returncode, done.stdout + done.stderr
    except subprocess.TimeoutExpired:
        return None, "timed out"


def dumped(text):
    """jack_midi_dump -a prints "FRAME: b0 07 64 control change …"."""
    messages = []
    for line in text.splitlines():
        frame, _, rest = line.partition(":")
        if not frame.strip().isdigit():
            continue
        data = []
        for word in rest.split():
            if not re.fullmatch(r"[0-9a-f]{2}", word):
                break
            data.append(word)
        if data:
            messages.append((int(frame), " ".join(data)))
    return messages


def main():
    daemon_path = sys.argv[1]
    if os.environ.get(INSIDE) != "1" and os.path.isdir("/dev/snd"):
        status = isolate_and_run_again() if os.geteuid() == 0 else None
        if status is not None:
            return status
        if os.path.exists("/dev/snd/seq"):
            print("SKIP: this machine has an ALSA sequencer, which the daemon would choose first,"
                  " and it cannot be hidden here (needs root and a mount namespace)")
            return SKIP
    for tool in ("pipewire", "wireplumber", "pw-jack", "pw-link", "dbus-daemon", "jack_midi_dump"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed (scripts/install-deps.sh tests)" % tool)
            return SKIP

    folder = tempfile.mkdtemp(prefix="zembrad-pipewire-")
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PIPEWIRE_", "JACK_", "ZEMBRAD_", "DBUS_", "LD_LIBRARY_PATH"))}
    env["XDG_RUNTIME_DIR"] = runtime
    bus = os.path.join(runtime, "bus")
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
    session = Session(folder)
    master = slave = None
    try:
        started = time.monotonic()
        session.start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=unix:path=" + bus], env)
        if not eventually(lambda: os.path.exists(bus), 10):
            fail("the session bus did not start: " + session.log("dbus"))
        if run_tool(["jack_lsp"], env)[0] == 0:
            print("SKIP: a default JACK server runs here, which the daemon would rightly take")
            return SKIP
        # A socket left behind by a PipeWire that has gone is no PipeWire:
        # the daemon says what it tried and ends, as with no MIDI system.
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(os.path.join(runtime, "pipewire-0"))
        stale.close()
        leftover = session.start("leftover", [daemon_path], dict(env, ZEMBRAD_PORT="/nonexistent"))
        try:
            leftover.wait(10)
        except subprocess.TimeoutExpired:
            fail("the daemon kept running beside a dead PipeWire's socket: " + session.log("leftover"))
        said = session.log("leftover").splitlines()
        if leftover.returncode != 1 or said != ["MIDIClientCreate 失败：-1",
                                                "[zembrad-serial] MIDI: no /dev/snd/seq; no JACK server 'default'"]:
            fail("beside a dead PipeWire's socket: exit %s, %s" % (leftover.returncode, said))
        os.unlink(os.path.join(runtime, "pipewire-0"))

        pipewire = session.start("pipewire", ["pipewire"], env)
        if not eventually(lambda: pipewire.poll() is not None or
                          run_tool(["pw-cli", "info", "0"], env, 5)[0] == 0, 10):
            fail("PipeWire did not answer: " + session.log("pipewire"))
        if pipewire.poll() is not None:
            fail("PipeWire ended at start: " + session.log("pipewire"))
        wireplumber = session.start("wireplumber", ["wireplumber"], env)
        # WirePlumber is up once it has joined PipeWire as a client.
        if not eventually(lambda: wireplumber.poll() is not None or
                          'application.name = "WirePlumber"' in run_tool(["pw-cli", "ls", "Client"], env, 5)[1], 10):
            fail("WirePlumber did not join PipeWire: " + session.log("wireplumber"))
        if wireplumber.poll() is not None:
            fail("WirePlumber ended at start: " + session.log("wireplumber"))
        print("PipeWire %s with WirePlumber up in %.2f s" %
              (run_tool(["pipewire", "--version"], env)[1].split("libpipewire")[-1].strip(),
               time.monotonic() - started))

        # PipeWire's JACK library first on the library path but the JACK
        # server's loaded all the same (as when a run path of the program
        # wins; here by preloading it): the daemon must not start itself
        # again and again, but end as with no MIDI system.
        status, listing = run_tool(["ldd", daemon_path], env)
        server_library = re.search(r"libjack\.so\.0 => (\S+)", listing)
        if not server_library:
            fail("ldd does not show the daemon's libjack: " + listing)
        pipewire_folder = os.path.join(os.path.dirname(os.path.realpath(server_library.group(1))),
                                       "pipewire-0.3", "jack")
        # A sanitizer build refuses a preload ahead of its runtime unless told
        # that this one is meant.
        sanitizer = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        looping = session.start("looping", [daemon_path],
                                dict(env, ZEMBRAD_PORT="/nonexistent", LD_LIBRARY_PATH=pipewire_folder,
                                     LD_PRELOAD=server_library.group(1), ASAN_OPTIONS=sanitizer))
        try:
            looping.wait(10)
        except subprocess.TimeoutExpired:
            fail("the daemon kept starting itself again: " + session.log("looping")[-2000:])
        said = session.log("looping").splitlines()
        if looping.returncode != 1 or said != ["MIDIClientCreate 失败：-1",
                                               "[zembrad-serial] MIDI: no /dev/snd/seq; no JACK server 'default'"]:
            fail("with PipeWire's JACK library first but not loaded: exit %s, %s" % (looping.returncode, said))

        # The listener: a JACK client on PipeWire, as pw-jack starts it.
        monitor = session.start("monitor", ["pw-jack", "stdbuf", "-oL", "jack_midi_dump", "-a"], env)

        def outputs():
            return run_tool(["pw-link", "-o"], env, 5)[1].split()

        def inputs():
            return run_tool(["pw-link", "-i"], env, 5)[1].split()

        if not eventually(lambda: monitor.poll() is not None or "midi-monitor:input" in inputs(), 10):
            fail("the listener did not come up: " + session.log("monitor"))

        master, slave = pty.openpty()
        device = os.ttyname(slave)
        daemon_env = dict(env, ZEMBRAD_PORT=device)
        daemon_started = time.monotonic()
        daemon = session.start("daemon", [daemon_path], daemon_env)
        if not eventually(lambda: daemon.poll() is not None or "ZembraD-Serial:ZembraD" in outputs(), 15):
            fail("the daemon's port did not appear in PipeWire's graph: " + session.log("daemon"))
        if daemon.poll() is not None:
            fail("the daemon ended: " + session.log("daemon"))
        print("the daemon's port in PipeWire's graph after %.2f s" % (time.monotonic() - daemon_started))
        status, text = run_tool(["pw-link", "ZembraD-Serial:ZembraD", "midi-monitor:input"], env)
        if status != 0:
            fail("pw-link failed: " + text)
        print("pw-link -l:\n  " + run_tool(["pw-link", "-l"], env)[1].strip().replace("\n", "\n  "))

        lines = session.log("daemon").splitlines()
        print("start-up lines:\n  " + "\n  ".join(lines))
        chosen = [line for line in lines if line.startswith("[zembrad-serial] MIDI: JACK server default (PipeWire ")]
        if not chosen:
            fail("no start-up line names PipeWire")
        if not eventually(lambda: ("[zembrad-serial] 已连接 " + device) in session.log("daemon"), 10):
            fail("the daemon did not open the device: " + session.log("daemon"))

        # 1,000 notes, each a channel, pitch and velocity of its own, at a
        # controller's pace (a Note On and its Note Off every 2 ms).
        sent = set()
        send_started = time.monotonic()
        for i in range(NOTES):
            channel, pitch, velocity = 1 + i % 16, i // 16, 1 + i % 127
            sent.add((channel, pitch, velocity))
            os.write(master, ("G1 NOTEON %d %d %d\nG1 NOTEOFF %d %d 0\n" %
                              (channel, pitch, velocity, channel, pitch)).encode())
            time.sleep(0.002)
        if len(sent) != NOTES:
            fail("the test's notes are not all different")

        def notes_on():
            found = set()
            for _, message in dumped(session.log("monitor", "out")):
                data = [int(b, 16) for b in message.split()]
                if len(data) == 3 and data[0] & 0xF0 == 0x90:
                    found.add(((data[0] & 0x0F) + 1, data[1], data[2]))
            return found

        eventually(lambda: len(notes_on()) >= NOTES, 15, 0.2)
        arrived = time.monotonic() - send_started
        messages = dumped(session.log("monitor", "out"))
        received_on = notes_on()
        offs = sum(1 for _, m in messages if int(m.split()[0], 16) & 0xF0 == 0x80)
        print("notes delivered: %d of %d Note On, %d of %d Note Off, in %.2f s" %
              (len(received_on & sent), NOTES, offs, NOTES, arrived))
        if received_on != sent or offs != NOTES or len(messages) != 2 * NOTES:
            fail("notes lost or changed: %d Note On of %d, %d Note Off, %d messages" %
                 (len(received_on & sent), NOTES, offs, len(messages)))

        # The clock: Start, then Timing Clock at 24 a quarter note.
        os.write(master, b"G1 BPM %d\nG1 START\n" % BPM)
        eventually(lambda: sum(1 for _, m in dumped(session.log("monitor", "out")) if m == "f8") >= 120, 10, 0.1)
        os.write(master, b"G1 STOP\n")
        eventually(lambda: any(m == "fc" for _, m in dumped(session.log("monitor", "out"))), 5, 0.1)
        transport = dumped(session.log("monitor", "out"))[2 * NOTES:]
        kinds = [m for _, m in transport]
        ticks = [frame for frame, m in transport if m == "f8"]
        if not kinds or kinds[0] != "fa" or "fc" not in kinds:
            fail("no Start, then ticks, then Stop: %s" % kinds[:5])
        if len(ticks) < 120:
            fail("only %d Timing Clock ticks arrived" % len(ticks))
        gaps = [b - a for a, b in zip(ticks, ticks[1:])]
        expected = 48000 * 60 / BPM / 24  # frames at PipeWire's 48 kHz
        median = statistics.median(gaps)
        print("clock: %d ticks, gaps min/median/max %d/%d/%d frames (%.0f expected at %d BPM), sd %.2f" %
              (len(ticks), min(gaps), median, max(gaps), expected, BPM, statistics.pstdev(gaps)))
        if abs(median - expected) > 0.05 * expected:
            fail("the clock's gaps are not at its tempo")
        print("PASS in %.1f s" % (time.monotonic() - started))
        return 0
    finally:
        if master is not None:
            os.close(master)
            os.close(slave)
        session.stop_all()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
