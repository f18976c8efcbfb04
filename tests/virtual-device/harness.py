"""What the virtual device's tests run it with: the built daemon, the example
hub, a private JACK server with the dummy driver, jack_midi_dump as the
listener, and tmux as a real terminal.

The daemon's hub address (127.0.0.1:8765) and phone port are fixed, so the
tests that start it take CTest's lock on them and skip (exit 77) when
something else already holds the hub's port.
"""
import importlib.util
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VIRTUAL_DEVICE = os.path.join(SOURCE, "examples", "virtual-device.py")
FAKE_HUB = os.path.join(SOURCE, "examples", "fake-hub.py")
JACK_SERVER = "zembrad-vdev"  # one fixed name: JACK reclaims a dead server's slot only for its own name
SKIP = 77


def skip(why):
    print(f"SKIP: {why}", flush=True)
    sys.exit(SKIP)


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed (scripts/install-deps.sh tests)")


def hub_port_free():
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", 8765))
        except OSError:
            return False
    return True


def load_virtual_device():
    """The program itself as a module, for its parser."""
    spec = importlib.util.spec_from_file_location("virtual_device", VIRTUAL_DEVICE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def wait_until(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class Work:
    """A private folder for the run, with the environment every program gets."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zembrad-vdev-")
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=JACK_SERVER, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        XDG_RUNTIME_DIR=self.path("runtime"))
        self.env.pop("TMUX", None)
        os.mkdir(self.path("runtime"), 0o700)
        self.link = self.path("cu.usbmodem-virtual")

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        try:
            with open(self.path(name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Process:
    """A program the test started, output to files, ended by its PID."""

    def __init__(self, work, name, argv, **options):
        self.name = name
        options.setdefault("stdin", subprocess.DEVNULL)
        with open(work.path(name + ".out"), "w") as out, open(work.path(name + ".err"), "w") as err:
            options.setdefault("stdout", out)
            self.process = subprocess.Popen(argv, env=work.env, stderr=err, **options)

    def running(self):
        return self.process.poll() is None

    def stop(self, number=signal.SIGTERM):
        if self.running():
            self.process.send_signal(number)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            if pipe:
                pipe.close()


def jack_ports(work):
    return subprocess.run(["jack_lsp"], env=work.env, capture_output=True, text=True).stdout


def start_jack(work):
    server = Process(work, "jackd", ["jackd", "--no-realtime", "-n", JACK_SERVER, "--port-max", "32", "-d", "dummy",
                                     "-r", "48000", "-p", "256"])
    if not wait_until(lambda: not server.running() or "system:" in jack_ports(work), 10, 0.1) or not server.running():
        raise RuntimeError("jackd did not start: " + work.read("jackd.err"))
    return server


def start_hub(work, name="hub"):
    hub = Process(work, name, [sys.executable, "-u", FAKE_HUB, "--port", "8765"])
    if not wait_until(lambda: "fake hub on" in work.read(name + ".out") or not hub.running(), 10):
        raise RuntimeError("the example hub did not start: " + work.read(name + ".err"))
    if not hub.running():
        raise RuntimeError("the example hub ended: " + work.read(name + ".err"))
    return hub


def start_daemon(work, daemon):
    env = dict(ZEMBRAD_PORT=work.link, ZEMBRAD_MIDI="jack")
    work.env.update(env)
    try:
        return Process(work, "daemon", [daemon])
    finally:
        for key in env:
            work.env.pop(key)


def daemon_connected(work):
    return wait_until(lambda: f"[zembrad-serial] 已连接 {work.link}" in work.read("daemon.err"), 15)


class MidiDump:
    """jack_midi_dump on the daemon's MIDI port; messages as hex byte strings."""

    def __init__(self, work):
        self.work = work
        self.process = Process(work, "dump", ["stdbuf", "-oL", "jack_midi_dump", "-a"])
        if not wait_until(lambda: "midi-monitor:input" in jack_ports(work), 10, 0.1):
            raise RuntimeError("jack_midi_dump did not register")

    def connect(self):
        if not wait_until(lambda: "ZembraD-Serial:ZembraD" in jack_ports(self.work), 10, 0.1):
            raise RuntimeError("the daemon's MIDI port did not appear: " + self.work.read("daemon.err"))
        subprocess.run(["jack_connect", "ZembraD-Serial:ZembraD", "midi-monitor:input"], env=self.work.env,
                       check=True)

    def messages(self):
        """Each line reads "frame: 90 3c 64 note on ...": the bytes, then words."""
        found = []
        for line in self.work.read("dump.out").splitlines():
            _, colon, rest = line.partition(":")
            taken = []
            for word in rest.split() if colon else []:
                if len(word) != 2 or any(c not in "0123456789abcdef" for c in word):
                    break
                taken.append(word)
            if taken:
                found.append(" ".join(taken))
        return found

    def stop(self):
        self.process.stop()


class ScriptDevice:
    """The virtual device without its screen, fed on standard input; what it
    receives is collected from its standard output."""

    def __init__(self, work):
        self.process = Process(work, "device", [sys.executable, VIRTUAL_DEVICE, "--script", "-", "--link", work.link],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        if not wait_until(lambda: os.path.islink(work.link) or not self.running(), 10):
            raise RuntimeError("the virtual device made no link: " + work.read("device.err"))

    def _read(self):
        for raw in self.process.process.stdout:
            with self._lock:
                self._lines.append(raw.rstrip(b"\n").decode("utf-8", "backslashreplace"))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def send(self, *lines):
        self.process.process.stdin.write("".join(line + "\n" for line in lines).encode())
        self.process.process.stdin.flush()

    def running(self):
        return self.process.running()

    def stop(self):
        try:
            self.process.process.stdin.close()  # the end of its script: it ends by itself
            self.process.process.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            pass
        self.process.stop()


class Terminal:
    """tmux running one program in a window of a fixed size, on a private server."""

    def __init__(self, work, argv, width=120, height=50):
        self.work = work
        self.base = ["tmux", "-S", work.path("tmux.socket"), "-f", work.path("tmux.conf")]
        with open(work.path("tmux.conf"), "w") as conf:
            # A terminal type every ncurses knows; keep the pane when the program ends, to see why.
            conf.write("set -g default-terminal screen\nset -g remain-on-exit on\n")
        subprocess.run(self.base + ["-u", "new-session", "-d", "-s", "vd", "-x", str(width), "-y", str(height),
                                    shlex.join(argv)], env=work.env, check=True)

    def screen(self):
        return subprocess.run(self.base + ["capture-pane", "-p", "-t", "vd"], env=self.work.env, capture_output=True,
                              text=True, errors="replace").stdout

    def dashboard(self):
        """The screen above the wire pane."""
        return self.screen().split("\n-- wire", 1)[0]

    def press(self, key):
        subprocess.run(self.base + ["send-keys", "-t", "vd", "-l", key], env=self.work.env, check=True)

    def program_alive(self):
        dead = subprocess.run(self.base + ["display-message", "-p", "-t", "vd", "#{pane_dead}"], env=self.work.env,
                              capture_output=True, text=True).stdout.strip()
        return dead == "0"

    def stop(self):
        subprocess.run(self.base + ["kill-server"], env=self.work.env, capture_output=True)
