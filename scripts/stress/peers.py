"""The peers of a running zembrad-serial-midi for the stress scripts.

Everything is local: a pseudo-terminal as the device (behind a fixed path),
a fake hub on 127.0.0.1:8765, a fake DSP engine on 127.0.0.1:9002, phone
clients on 127.0.0.1:9001, a private JACK server with the dummy driver as
the MIDI system and jack_midi_dump as the MIDI listener. The fixed ports
are the daemon's own, so run a script where nothing else holds them (a
private network namespace, for instance).
"""

import glob
import http.server
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HUB_PORT = 8765
PHONE_PORT = 9001
DSP_PORT = 9002


def daemon_path(argv):
    """The daemon to run: --daemon PATH, else the newest build in build/."""
    if "--daemon" in argv:
        return os.path.abspath(argv[argv.index("--daemon") + 1])
    built = glob.glob(os.path.join(REPO, "build", "*", "daemon", "**", "zembrad-serial-midi"), recursive=True)
    built = [path for path in built if os.access(path, os.X_OK) and "/asan/" not in path and "/tsan/" not in path]
    if not built:
        sys.exit("no built zembrad-serial-midi under build/: build it or pass --daemon PATH")
    return max(built, key=os.path.getmtime)


def option(argv, name, default):
    return type(default)(argv[argv.index(name) + 1]) if name in argv else default


def wait_until(condition, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(step)
    return True


class Workspace:
    """A temporary directory for logs and the device's fixed path."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zembrad-stress-")

    def path(self, name):
        return os.path.join(self.dir, name)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Jack:
    """A private JACK server with the dummy driver."""

    def __init__(self, work, name="zembrad-stress"):
        self.name = name
        self.work = work
        os.environ["JACK_DEFAULT_SERVER"] = name
        self.process = subprocess.Popen(
            ["jackd", "--no-realtime", "-n", name, "--port-max", "64", "-d", "dummy", "-r", "48000", "-p", "256"],
            stdout=subprocess.DEVNULL, stderr=open(work.path("jackd.err"), "w"))
        if not wait_until(lambda: subprocess.run(["jack_lsp"], capture_output=True).returncode == 0, 10, 0.1):
            raise RuntimeError("jackd did not start")

    def late_cycles(self, work):
        """Lines of the server's log about cycles it could not finish in time."""
        with open(work.path("jackd.err"), errors="replace") as log:
            return sum(1 for line in log if "xrun" in line.lower() or "late" in line.lower())

    def ports(self):
        return subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class MidiMonitor:
    """jack_midi_dump connected to the daemon's MIDI port; counts messages by kind."""

    def __init__(self, jack):
        self.counts = {}
        self.lock = threading.Lock()
        self.process = subprocess.Popen(["stdbuf", "-oL", "jack_midi_dump", "-a"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        if not wait_until(lambda: "midi-monitor:input" in jack.ports(), 10, 0.1):
            raise RuntimeError("jack_midi_dump did not register")

    def connect(self, jack):
        if not wait_until(lambda: "ZembraD-Serial:ZembraD" in jack.ports(), 10, 0.1):
            raise RuntimeError("the daemon's MIDI port did not appear")
        subprocess.run(["jack_connect", "ZembraD-Serial:ZembraD", "midi-monitor:input"], check=True)

    def _read(self):
        for line in self.process.stdout:
            _, _, rest = line.partition(":")
            words = rest.split()
            if not words:
                continue
            with self.lock:
                self.counts[words[0]] = self.counts.get(words[0], 0) + 1

    def count(self, status_byte):
        with self.lock:
            return self.counts.get(status_byte, 0)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Device:
    """A pseudo-terminal: the daemon opens the far side through a fixed path."""

    def __init__(self, link):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # bytes pass exactly, as on the real device
        self.link = link
        self.received = bytearray()
        self.reading = False

    def plug(self):
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(os.ttyname(self.slave), self.link)

    def send(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def drain(self):
        """Reads what the daemon writes, on a thread, for as long as the device lives."""
        self.reading = True

        def run():
            while self.reading:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                self.received += chunk

        threading.Thread(target=run, daemon=True).start()

    def unplug(self):
        self.reading = False
        if os.path.lexists(self.link):
            os.remove(self.link)
        for fd in (self.slave, self.master):
            try:
                os.close(fd)
            except OSError:
                pass


class Daemon:
    """The daemon under test, its standard error kept in a file."""

    def __init__(self, path, work, device_link, extra_env=None, nofile=1024):
        env = dict(os.environ, ZEMBRAD_PORT=device_link)
        env.update(extra_env or {})
        self.log_path = work.path("daemon.err")

        def limit_descriptors():  # the default of a systemd service
            resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, max(nofile, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))

        self.process = subprocess.Popen([path], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(self.log_path, "w"), preexec_fn=limit_descriptors)
        self.pid = self.process.pid

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read().splitlines()

    def count(self, line):
        return sum(1 for logged in self.log() if logged == line)

    def count_prefix(self, prefix):
        return sum(1 for logged in self.log() if logged.startswith(prefix))

    def alive(self):
        return self.process.poll() is None

    def status(self):
        """VmRSS, VmHWM and RssAnon in kB, and the descriptors open."""
        figures = {}
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM", "RssAnon"):
                    figures[key] = int(value.split()[0])
        figures["fds"] = len(os.listdir(f"/proc/{self.pid}/fd"))
        return figures

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class FakeDsp:
    """The DSP engine: keeps each connection's bytes, or only counts lines."""

    def __init__(self, keep_bytes=True):
        self.keep_bytes = keep_bytes
        self.lock = threading.Lock()
        self.connections = []  # bytes received per connection (or line counts)
        self.listener = None
        self.open = []

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", DSP_PORT))
        listener.listen(16)
        self.listener = listener
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def _accept(self, listener):
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                index = len(self.connections)
                self.connections.append(bytearray() if self.keep_bytes else 0)
                self.open.append(connection)
            threading.Thread(target=self._receive, args=(connection, index), daemon=True).start()

    def _receive(self, connection, index):
        while True:
            try:
                chunk = connection.recv(262144)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                if self.keep_bytes:
                    self.connections[index] += chunk
                else:
                    self.connections[index] += chunk.count(b"\n")

    def stop(self):
        """The engine exits: its listener and every connection close."""
        with self.lock:
            if self.listener:
                try:  # wakes the thread blocked in accept, which holds the port otherwise
                    self.listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.listener.close()
                self.listener = None
            for connection in self.open:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                connection.close()
            self.open = []

    def lines(self, index=None):
        with self.lock:
            chosen = self.connections if index is None else [self.connections[index]]
            if self.keep_bytes:
                return [line for data in chosen for line in bytes(data).decode(errors="replace").splitlines()]
            return sum(chosen)

    def connection_count(self):
        with self.lock:
            return len(self.connections)


def dashboard_agents(count=3, steps=6, messages=8):
    """A hub agent list whose dashboard block is 1 + 3 + 18 + 24 + 1 + 1 = 48 lines."""
    agents = []
    for i in range(count):
        agents.append({
            "id": f"agent-{i}", "agent": "claude", "app": "cli", "state": "running", "activity": "editing",
            "tokens": 1200 + i, "limit": 200000, "cwd": f"/home/u/project-{i}", "ageSec": 5, "turnSec": 12,
            "sessionSec": 300,
            "steps": [f"step {j} of agent {i}: read a file and edit it" for j in range(steps)],
            "messages": [{"role": "user" if j % 2 == 0 else "assistant", "text": f"message {j} of agent {i}"}
                         for j in range(messages)],
        })
    return {"pending": 1, "list": agents}


class FakeHub:
    """The hub on 127.0.0.1:8765: canned replies, requests counted by path."""

    def __init__(self, agents=None):
        self.counts = {}
        self.ingested = {}
        self.lock = threading.Lock()
        replies = {
            "/api/agents/list": json.dumps(agents if agents is not None else {"pending": 0, "list": []}),
            "/api/agents/pending": json.dumps({"pending": [{"id": "req-1", "tool": "Bash", "detail": "ls"}]}),
            "/api/media": json.dumps({"now": {"title": "Song", "artist": "Artist", "playing": True}}),
        }
        hub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _reply(self, body):
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                hub._count(self.path)
                self._reply(replies.get(self.path, "{}"))

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                hub._count(self.path)
                if self.path == "/api/zembra/ingest":
                    try:
                        hub._ingest(json.loads(body).get("lines", []))
                    except ValueError:
                        pass
                self._reply('{"ok":true}')

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", HUB_PORT), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _ingest(self, lines):
        with self.lock:
            for line in lines:
                self.ingested[line] = self.ingested.get(line, 0) + 1

    def ingested_count(self, line):
        """How often the device's line reached the hub's ingest endpoint."""
        with self.lock:
            return self.ingested.get(line, 0)

    def _count(self, path):
        with self.lock:
            self.counts[path] = self.counts.get(path, 0) + 1

    def count(self, path):
        with self.lock:
            return self.counts.get(path, 0)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def connected_line(link):
    return "[zembrad-serial] 已连接 " + link


def report(title, figures):
    print(f"== {title}")
    width = max(len(name) for name, _ in figures)
    for name, value in figures:
        print(f"  {name.ljust(width)}  {value}")
    sys.stdout.flush()
