#!/usr/bin/env python3
"""A stand-in for the controller: the device's end of its serial line, in a terminal.

    python3 virtual-device.py [--link PATH]               the device's screen (curses)
    python3 virtual-device.py --script FILE [--link PATH] no screen: FILE's lines are sent
    COMMANDS | python3 virtual-device.py [--link PATH]    no screen: standard input's lines are sent

It makes a pseudo-terminal pair, keeps the device's end and prints how to
start zembrad-serial-midi on the other end (ZEMBRAD_PORT=...). With --link it
also makes a symbolic link to that end at PATH (never replacing anything but a
link of its own), so the daemon's port keeps one name across runs.

The screen shows the dashboard as the device would (docs/device-protocol.md):
agents, pending request, what plays, the last ACT line, and every line over
the wire in both directions with its time. Keys:

    a / d      allow / deny the shown request    (G1 PERM <id> allow|deny)
    1 2 3      pick an agent                     c / h  continue / hand it off (G1 ACTION)
    4 ... 0    notes C4 D E F G A B              (Note On, Note Off 0.3 s later)
    + / -      tempo                             space  start / stop the clock
    p          PANIC                             r / o  C1 REFRESH / C1 OPEN
    :          type a line and send it as it stands (Enter sends, Esc cancels)
    q          quit

Without the screen every received line goes to standard output as it came,
and what is sent, with the times, to standard error. A script line is sent as
it stands, except:

    # ...            a comment (so is an empty line)
    @key K           what key K does on the screen (K: a d 1-3 c h 4-0 + - p r o space)
    @wait SECONDS    pause
    @connected       wait until the daemon holds the port
    @until PREFIX    wait for a received line that begins with PREFIX
    @raw TEXT        send TEXT's bytes, with \\r \\n \\xNN escapes, and no LF of its own

@connected and @until give up after --timeout seconds (exit status 1). At the
end of the script the program ends, after the Note Offs that are due.
Python 3 standard library only.
"""
import argparse
import collections
import dataclasses
import os
import select
import shlex
import shutil
import signal
import sys
import time
import tty
import unicodedata

# Bytes of one received line that are kept; the rest is counted and dropped.
LINE_CAP = 64 * 1024
# Bytes read from the port in one go.
READ_CAP = 1024 * 1024
# Bytes waiting for the daemon to read them; a line that does not fit is not sent.
OUT_CAP = 64 * 1024
# Lines the wire pane keeps, and characters it keeps of each.
WIRE_KEEP = 1000
WIRE_TEXT_CAP = 1024
# Bounds on what one dashboard block may hold here (the daemon sends at most
# 3 agents with 6 steps and 8 messages each).
MAX_AGENTS = 16
MAX_ITEMS = 64
NOTE_SECONDS = 0.3
NOTE_KEYS = {"4": 60, "5": 62, "6": 64, "7": 65, "8": 67, "9": 69, "0": 71}
TEMPO_STEP = 5
TEMPO_MIN, TEMPO_MAX = 40, 240
TYPED_CAP = 64 * 1024


def visible(text):
    """Text as characters to show: control, format and unassigned characters
    become escapes, so the terminal never acts on them."""
    out = []
    for ch in text:
        if unicodedata.category(ch) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"):
            code = ord(ch)
            out.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}")
        else:
            out.append(ch)
    return "".join(out)


def columns(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def clip(text, width):
    """The longest start of text that fits in width terminal columns."""
    used = 0
    for i, ch in enumerate(text):
        used += columns(ch)
        if used > width:
            return text[:i]
    return text


# ---------------------------------------------------------------- the parser

@dataclasses.dataclass
class Agent:
    agent: str = ""
    app: str = ""
    state: str = ""
    activity: str = ""
    tokens: int = None
    limit: int = None
    folder: str = ""
    age_sec: int = None
    turn_sec: int = None
    session_sec: int = None
    steps: list = dataclasses.field(default_factory=list)
    messages: list = dataclasses.field(default_factory=list)  # (role, text)


@dataclasses.dataclass
class Request:
    id: str
    tool: str
    detail: str


@dataclasses.dataclass
class NowPlaying:
    title: str
    artist: str
    playing: bool


@dataclasses.dataclass
class ActResult:
    index: str
    label: str   # CONTINUE or HANDOFF; empty for NO SESSION
    status: str  # SENT, READY, FAIL or NO SESSION
    detail: str
    line: str


def _number(text):
    """A decimal integer as the daemon writes it, else None."""
    body = text[1:] if text.startswith("-") else text
    return int(text) if body.isascii() and body.isdigit() else None


class _Block:
    def __init__(self, pending, count):
        self.pending, self.count, self.agents = pending, count, []


class DashboardParser:
    """What the device shows, from the lines the daemon writes.

    Every line is taken on its own: NP and PERM lines stand alone and come in
    any order with the blocks; a block (AG up to END) replaces the agents only
    when its END has arrived. feed() returns a note when a line does not fit
    the protocol page, else None; nothing raises."""

    SESS_FIELDS = 10

    def __init__(self):
        self.pending_count = None  # the last block's AG line
        self.agent_count = None
        self.agents = []           # the last complete block's SESS lines
        self.blocks = 0            # complete blocks
        self.polls = 0             # NP lines: one ends every poll of the agent list
        self.hub_answering = None  # False: an NP line came without a block before it
        self.now_playing = None
        self.request = None
        self.last_action = None
        self.last_other = None     # the last line of no dashboard kind (RAW, DETAIL, NET ...)
        self._block = None
        self._block_just_ended = False

    def feed(self, line):
        kind, _, rest = line.partition(" ")
        handler = {"AG": self._ag, "SESS": self._sess, "STEP": self._step, "MSG": self._msg,
                   "NP": self._np, "PERM": self._perm, "ACT": self._act}.get(kind)
        if line == "END":
            return self._end()
        ended, self._block_just_ended = self._block_just_ended, False
        if handler is None or not _:
            self.last_other = line
            return None
        if kind == "NP":
            return self._np(rest, ended)
        return handler(rest)

    def _ag(self, rest):
        words = rest.split(" ")
        note = None
        if self._block is not None:
            note = "AG before the last block's END: that block is dropped"
        pending = _number(words[0]) if words else None
        count = _number(words[1]) if len(words) > 1 else None
        if len(words) != 2 or pending is None or count is None:
            note = "AG needs two numbers: pending requests and agents"
        self._block = _Block(pending, count)
        return note

    def _sess(self, rest):
        if self._block is None:
            self.last_other = "SESS " + rest
            return "SESS outside a block (a relayed G1 SESS?)"
        if len(self._block.agents) >= MAX_AGENTS:
            return "more SESS lines than this device keeps"
        fields = rest.split("|")
        note = None
        if len(fields) != self.SESS_FIELDS:
            note = f"SESS has {len(fields)} fields, the page defines {self.SESS_FIELDS}"
        fields += [""] * (self.SESS_FIELDS - len(fields))
        numbers = [_number(f) for f in fields[4:6] + fields[7:10]]
        if note is None and None in numbers:
            note = "SESS: tokens, limit and the three times are numbers"
        self._block.agents.append(Agent(fields[0], fields[1], fields[2], fields[3], numbers[0], numbers[1],
                                        fields[6], numbers[2], numbers[3], numbers[4]))
        return note

    def _agent_of(self, kind, index_text):
        if self._block is None:
            return None, f"{kind} outside a block"
        index = _number(index_text)
        if index is None or not 0 <= index < len(self._block.agents):
            return None, f"{kind} for agent {index_text!r}, which has no SESS line"
        return self._block.agents[index], None

    def _step(self, rest):
        index, bar, text = rest.partition("|")
        agent, note = self._agent_of("STEP", index)
        if agent is None:
            return note
        if len(agent.steps) >= MAX_ITEMS:
            return "more STEP lines than this device keeps"
        agent.steps.append(text)
        if not bar:
            return "STEP needs an index, |, and the step"
        return "more than 6 STEP lines for one agent" if len(agent.steps) > 6 else None

    def _msg(self, rest):
        fields = rest.split("|", 2)
        agent, note = self._agent_of("MSG", fields[0])
        if agent is None:
            return note
        if len(agent.messages) >= MAX_ITEMS:
            return "more MSG lines than this device keeps"
        fields += [""] * (3 - len(fields))
        agent.messages.append((fields[1], fields[2]))
        if len(rest.split("|", 2)) != 3:
            return "MSG needs an index, the role and the text"
        return "more than 8 MSG lines for one agent" if len(agent.messages) > 8 else None

    def _end(self):
        self._block_just_ended = False
        block, self._block = self._block, None
        if block is None:
            return "END without AG"
        self.pending_count, self.agent_count, self.agents = block.pending, block.count, block.agents
        self.blocks += 1
        self._block_just_ended = True
        if block.count is not None and len(block.agents) != min(block.count, 3):
            return f"{len(block.agents)} SESS lines for {block.count} agents (the page: the first three)"
        return None

    def _np(self, rest, after_block):
        note = None
        if self._block is not None:
            note = "NP inside a block: the block never ended and is dropped"
            self._block = None
        fields = rest.split("|")
        if len(fields) != 3 or fields[2] not in ("0", "1"):
            note = "NP needs title|artist|0 or 1"
        fields += [""] * (3 - len(fields))
        self.now_playing = NowPlaying(fields[0], fields[1], fields[-1] == "1")
        self.polls += 1
        self.hub_answering = after_block
        return note

    def _perm(self, rest):
        if rest == "-":
            self.request = None
            return None
        fields = rest.split("|")
        note = None if len(fields) == 3 else "PERM needs id|tool|detail, or -"
        fields += [""] * (3 - len(fields))
        self.request = Request(fields[0], fields[1], "|".join(fields[2:]))
        if " " in fields[0]:
            note = "the request id holds a space: the daemon takes only its first word of G1 PERM"
        return note

    def _act(self, rest):
        words = rest.split(" ", 3)
        if len(words) >= 3 and words[1:3] == ["NO", "SESSION"]:
            self.last_action = ActResult(words[0], "", "NO SESSION", "", "ACT " + rest)
            return None
        words += [""] * (4 - len(words))
        self.last_action = ActResult(words[0], words[1], words[2], words[3], "ACT " + rest)
        if words[1] not in ("CONTINUE", "HANDOFF") or words[2] not in ("SENT", "READY", "FAIL"):
            return "ACT needs index, CONTINUE or HANDOFF, SENT, READY or FAIL"
        return None


# ---------------------------------------------------------------- the line

class DevicePort:
    """The device's end of a pseudo-terminal pair; the daemon opens the other end.

    While nobody holds the other end the kernel reports a hang-up here (reads
    fail with EIO): the end is kept and watched until the next open. Bytes
    written meanwhile wait in the terminal for the next reader, as they would
    in a real device's USB buffer."""

    def __init__(self):
        self.fd, far = os.openpty()
        self.path = os.ttyname(far)
        tty.setraw(far)  # bytes pass unchanged, even before the daemon sets the port up
        os.close(far)
        os.set_blocking(self.fd, False)
        self._line = bytearray()
        self._line_length = 0
        self._out = bytearray()

    def peer_present(self):
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        return not any(event & select.POLLHUP for _, event in poller.poll(0))

    def read_lines_into(self, take):
        """Calls take(kept bytes, full length) for every whole line received;
        None once the far end is closed. Reads at most READ_CAP bytes a call,
        so a flood still leaves time for the screen and the keys."""
        for _ in range(READ_CAP // 65536):
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                return True
            except OSError:  # EIO: nobody holds the far end
                return None
            if not chunk:
                return None
            start = 0
            while True:
                end = chunk.find(b"\n", start)
                piece = chunk[start:] if end < 0 else chunk[start:end]
                room = LINE_CAP - len(self._line)
                self._line += piece[:room]
                self._line_length += len(piece)
                if end < 0:
                    break
                take(bytes(self._line), self._line_length)
                self._line.clear()
                self._line_length = 0
                start = end + 1
        return True

    def write(self, data):
        if len(self._out) + len(data) > OUT_CAP:
            return False
        self._out += data
        self.flush()
        return True

    def flush(self):
        while self._out:
            try:
                written = os.write(self.fd, self._out)
            except BlockingIOError:
                return
            except OSError:
                self._out.clear()  # the terminal is gone: nothing will read it
                return
            del self._out[:written]

    def waiting_output(self):
        return bool(self._out)

    def close(self):
        os.close(self.fd)


@dataclasses.dataclass
class WireEntry:
    at: float
    direction: str  # "<-" from the daemon, "->" to it, "--" what happened to the line
    text: str


class VirtualDevice:
    """The port, what the screen shows, and what the buttons send."""

    def __init__(self):
        self.port = DevicePort()
        self.parser = DashboardParser()
        self.wire = collections.deque(maxlen=WIRE_KEEP)
        self.link = None      # the link to the daemon's end, when one was made
        self.connected = False
        self.opens = 0
        self.selected = 0
        self.tempo = 120
        self.clock_running = False
        self.notice = ""
        self.changed = True
        self.on_line = None   # called with (kept bytes, full length) of each received line
        self.on_event = None  # called with each wire entry
        self._note_offs = {}  # note -> when its Note Off is due

    # -- the wire

    def _log(self, direction, text):
        if len(text) > WIRE_TEXT_CAP:
            text = text[:WIRE_TEXT_CAP] + f" ... ({len(text)} characters)"
        entry = WireEntry(time.time(), direction, text)
        self.wire.append(entry)
        self.changed = True
        if self.on_event:
            self.on_event(entry)

    def send(self, line):
        self.send_bytes(line.encode("utf-8", "surrogateescape") + b"\n", line)

    def send_bytes(self, data, shown=None):
        shown = data.decode("utf-8", "backslashreplace") if shown is None else shown
        if not self.port.write(data):
            self._log("--", "not sent (the daemon has not read the last 64 KiB): " + shown)
            return
        self._log("->", shown if self.connected else shown + "   (kept for the daemon's next open)")

    def pump(self, timeout, other_fds=()):
        """Moves bytes and due Note Offs; waits at most timeout seconds. Returns the ready other_fds."""
        present = self.port.peer_present()
        if present != self.connected:
            if present:
                self.connected = True
                self.opens += 1
                self._log("--", f"the daemon opened {self.port.path}")
            else:
                self._closed()
        watch = [self.port.fd] if present else []  # a closed far end would report a hang-up at once
        if not present:
            timeout = min(timeout, 0.2)
        timeout = max(0.0, min(timeout, self._next_note_off() - time.monotonic()))
        writing = [self.port.fd] if present and self.port.waiting_output() else []
        readable, writable, _ = select.select(watch + list(other_fds), writing, [], timeout)
        if writable:
            self.port.flush()
        if self.port.fd in readable:
            if self.port.read_lines_into(self._received) is None:
                self._closed()
        self._send_due_note_offs(time.monotonic())
        return [fd for fd in readable if fd in other_fds]

    def _closed(self):
        self.port.read_lines_into(self._received)  # what the daemon wrote before it let go
        self.connected = False
        self._log("--", "the port was closed: waiting for the daemon to open it again")

    def _received(self, kept, length):
        line = kept.decode("utf-8", "backslashreplace")
        self._log("<-", line)
        if length != len(kept):
            self._log("--", f"! a line of {length} bytes: its first {len(kept)} kept")
        note = self.parser.feed(line)
        if note:
            self._log("--", "! " + note)
        if self.on_line:
            self.on_line(kept, length)

    # -- the buttons and knobs

    def allow(self):
        self._decide("allow")

    def deny(self):
        self._decide("deny")

    def _decide(self, word):
        request = self.parser.request
        if request is None:
            self.say(f"no request shown: nothing to {word}")
            return
        self.send(f"G1 PERM {request.id} {word}")

    def pick(self, index):
        self.selected = index
        self.changed = True

    def act(self, word):
        self.send(f"G1 ACTION {self.selected} {word}")

    def play(self, note):
        self.send(f"G1 NOTEON 1 {note} 100")
        self._note_offs[note] = time.monotonic() + NOTE_SECONDS

    def change_tempo(self, step):
        self.tempo = max(TEMPO_MIN, min(TEMPO_MAX, self.tempo + step))
        self.send(f"G1 BPM {self.tempo}")

    def start_stop(self):
        self.clock_running = not self.clock_running
        self.send("G1 START" if self.clock_running else "G1 STOP")

    def press(self, key):
        """What a key on the screen does; False for a key that does nothing."""
        actions = {"a": self.allow, "d": self.deny, "c": lambda: self.act("continue"),
                   "h": lambda: self.act("handoff"), "+": lambda: self.change_tempo(TEMPO_STEP),
                   "-": lambda: self.change_tempo(-TEMPO_STEP), " ": self.start_stop,
                   "p": lambda: self.send("G1 PANIC"), "r": lambda: self.send("C1 REFRESH"),
                   "o": lambda: self.send("C1 OPEN")}
        if key in ("1", "2", "3"):
            self.pick(int(key) - 1)
        elif key in NOTE_KEYS:
            self.play(NOTE_KEYS[key])
        elif key in actions:
            actions[key]()
        else:
            return False
        return True

    def say(self, text):
        self.notice = text
        self._log("--", text)

    def _next_note_off(self):
        return min(self._note_offs.values(), default=float("inf"))

    def notes_sounding(self):
        return bool(self._note_offs)

    def _send_due_note_offs(self, now):
        for note, due in sorted(self._note_offs.items()):
            if due <= now:
                del self._note_offs[note]
                self.send(f"G1 NOTEOFF 1 {note} 0")

    def close(self):
        self._send_due_note_offs(float("inf"))  # no note is left sounding
        end = time.monotonic() + 1.0
        while self.port.waiting_output() and self.connected and time.monotonic() < end:
            self.pump(0.05)
        self.port.close()


# ---------------------------------------------------------------- the link

class LinkRefused(Exception):
    pass


def _is_ours(path, target):
    """A link of this user's into /dev/pts that leads nowhere or to our own end."""
    try:
        info = os.lstat(path)
        if not os.path.islink(path) or info.st_uid != os.getuid():
            return False
        points_to = os.readlink(path)
    except OSError:
        return False
    return points_to == target or (points_to.startswith("/dev/pts/") and not os.path.exists(points_to))


def make_link(path, target):
    if os.path.lexists(path):
        if not _is_ours(path, target):
            raise LinkRefused(f"{path} exists and is not a link left by this program: remove it or pick another")
        if os.readlink(path) == target:
            return
        os.unlink(path)
    try:
        os.symlink(target, path)  # fails if anything appeared there meanwhile: never replaces
    except OSError as error:
        raise LinkRefused(f"cannot make the link {path}: {error.strerror}") from error


def remove_link(path, target):
    try:
        if os.path.islink(path) and os.readlink(path) == target:
            os.unlink(path)
    except OSError:
        pass


def run_command(port):
    """How to start the daemon on the port."""
    name = os.path.basename(port)
    in_dev = os.path.dirname(port) == "/dev" and name.startswith("cu.usbmodem")
    env = "" if in_dev else f"ZEMBRAD_PORT={shlex.quote(port)} "
    tree = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    script = os.path.join(tree, "scripts", "run-daemon.sh")
    commands = []
    if os.path.exists(script):
        relative = os.path.relpath(script)
        shown = script if relative.startswith("..") else os.path.join(".", relative)
        commands.append(env + shlex.quote(shown))
    if shutil.which("zembrad-serial-midi") or not commands:
        commands.append(env + "zembrad-serial-midi")
    return commands


def introduction(device, link):
    port = link or device.port.path
    lines = [f"virtual device: the daemon's end is {device.port.path}" + (f" (link {link})" if link else "")]
    commands = run_command(port)
    lines.append("start the daemon on it: " + commands[0])
    lines += ["                     or: " + c for c in commands[1:]]
    if not port.startswith("/dev/cu.usbmodem"):
        lines.append("(the daemon finds /dev/cu.usbmodem* by itself; anywhere else it needs ZEMBRAD_PORT)")
    return lines


def clock_of(at):
    return time.strftime("%H:%M:%S", time.localtime(at)) + f".{int(at * 1000) % 1000:03d}"


# ---------------------------------------------------------------- no screen

class Script:
    """Lines from a file or a pipe, sent one by one, with the @ directives."""

    def __init__(self, device, fd, timeout):
        self.device, self.fd, self.timeout = device, fd, timeout
        self._buffer = bytearray()
        self._eof = False
        self._until = None      # (prefix, give-up time)
        self._connect_by = None
        self._resume_at = None
        self.failed = False
        device.on_line = self._line_received

    def _line_received(self, kept, length):
        if self._until and kept.decode("utf-8", "backslashreplace").startswith(self._until[0]):
            self._until = None

    def waiting(self):
        """True while a directive holds the script; ends the run on a timeout."""
        now = time.monotonic()
        if self._resume_at is not None:
            if now < self._resume_at:
                return True
            self._resume_at = None
        if self._connect_by is not None:
            if self.device.connected:
                self._connect_by = None
            elif now > self._connect_by:
                return self._give_up("the daemon did not open the port")
            else:
                return True
        if self._until is not None:
            if now > self._until[1]:
                return self._give_up(f"no line beginning with {self._until[0]!r} arrived")
            return True
        return False

    def _give_up(self, why):
        print(f"virtual device: {why} within {self.timeout:g} s", file=sys.stderr, flush=True)
        self.failed = True
        self._eof = True
        self._buffer.clear()
        self._until = self._connect_by = self._resume_at = None
        return False

    def finished(self):
        return self._eof and not self._buffer and not self.waiting()

    def wait_time(self):
        if self._resume_at is not None:
            return max(0.0, self._resume_at - time.monotonic())
        return 0.05 if self.waiting() else 0.5

    def wants_input(self):
        return not self._eof and b"\n" not in self._buffer and not self.waiting()

    def read_more(self):
        try:
            chunk = os.read(self.fd, 65536)
        except BlockingIOError:
            return
        if not chunk:
            self._eof = True
        self._buffer += chunk

    def run_ready_lines(self):
        while not self.waiting():
            end = self._buffer.find(b"\n")
            if end < 0:
                if not self._eof or not self._buffer:
                    return
                end = len(self._buffer)  # a last line without its LF
            line = self._buffer[:end].decode("utf-8", "surrogateescape")
            del self._buffer[:end + 1]
            self._run(line)

    def _run(self, line):
        if not line.strip() or line.startswith("#"):
            return
        if not line.startswith("@"):
            self.device.send(line)
            return
        word, _, argument = line[1:].partition(" ")
        if word == "key":
            key = " " if argument == "space" else argument
            if not self.device.press(key):
                print(f"virtual device: no key {argument!r}", file=sys.stderr, flush=True)
        elif word == "wait":
            try:
                self._resume_at = time.monotonic() + max(0.0, float(argument))
            except ValueError:
                print(f"virtual device: @wait needs seconds, not {argument!r}", file=sys.stderr, flush=True)
        elif word == "connected":
            self._connect_by = time.monotonic() + self.timeout
        elif word == "until":
            self._until = (argument, time.monotonic() + self.timeout)
        elif word == "raw":
            data = unescape(argument)
            if data is None:
                print(f"virtual device: @raw cannot read {argument!r}", file=sys.stderr, flush=True)
                return
            self.device.send_bytes(data)
        else:
            print(f"virtual device: unknown directive @{word}", file=sys.stderr, flush=True)


def unescape(text):
    """The bytes of text with \\r \\n \\t \\0 \\\\ and \\xNN read as escapes; None if one is broken."""
    out = bytearray()
    raw = text.encode("utf-8", "surrogateescape")
    simple = {ord("r"): b"\r", ord("n"): b"\n", ord("t"): b"\t", ord("0"): b"\0", ord("\\"): b"\\"}
    i = 0
    while i < len(raw):
        if raw[i] != ord("\\"):
            out.append(raw[i])
            i += 1
        elif i + 1 < len(raw) and raw[i + 1] in simple:
            out += simple[raw[i + 1]]
            i += 2
        elif raw[i + 1:i + 2] == b"x" and all(c in b"0123456789abcdefABCDEF" for c in raw[i + 2:i + 4]) \
                and len(raw) >= i + 4:
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            return None
    return bytes(out)


def run_without_screen(device, fd, timeout):
    to_terminal = sys.stdout.isatty()

    def print_line(kept, length):
        if to_terminal:
            sys.stdout.write(visible(kept.decode("utf-8", "backslashreplace")) + "\n")
            sys.stdout.flush()
        else:
            sys.stdout.buffer.write(kept + b"\n")
            sys.stdout.buffer.flush()

    def print_event(entry):
        if entry.direction != "<-":
            print(f"{clock_of(entry.at)} {entry.direction} {visible(entry.text)}", file=sys.stderr, flush=True)

    script = Script(device, fd, timeout)
    device.on_event = print_event
    script_hook = device.on_line
    device.on_line = lambda kept, length: (print_line(kept, length), script_hook(kept, length))
    while not script.finished() or device.notes_sounding():
        wanted = [fd] if script.wants_input() else []
        ready = device.pump(script.wait_time(), wanted)
        if ready:
            script.read_more()
        script.run_ready_lines()
    return 1 if script.failed else 0


# ---------------------------------------------------------------- the screen

class Screen:
    """The device's screen and buttons in curses."""

    KEYS = ["a/d allow/deny", "1-3 agent", "c/h continue/handoff", "4-0 notes", "+/- tempo", "space clock",
            "p panic", "r refresh", "o open", ": line", "q quit"]

    def __init__(self, curses, window, device, intro):
        self.curses, self.window, self.device, self.intro = curses, window, device, intro
        self.typing = None  # the line being typed after ":"
        self.running = True

    def put(self, row, col, text, attr=0):
        height, width = self.window.getmaxyx()
        if row >= height or col >= width - 1:
            return
        try:
            self.window.addstr(row, col, clip(visible(text), width - 1 - col), attr)
        except self.curses.error:
            pass

    def draw(self):
        curses, d, p = self.curses, self.device, self.device.parser
        self.window.erase()
        height, width = self.window.getmaxyx()
        bold, dim = curses.A_BOLD, curses.A_DIM
        state = f"daemon: connected (opens {d.opens})" if d.connected else "daemon: waiting for it to open the port"
        link = f"  link {d.link}" if d.link else ""
        self.put(0, 0, f"VIRTUAL DEVICE  {state}   port {d.port.path}{link}", bold)
        row = 1
        if not d.connected:
            for line in self.intro[1:]:
                self.put(row, 2, line)
                row += 1
        if p.hub_answering is None:
            hub = "hub: nothing received yet"
        elif p.hub_answering:
            hub = "hub: answering"
        else:
            hub = "hub: no answer (only NP ||0 and PERM -): the agents below are stale"
        self.put(row, 0, f"{hub}   blocks {p.blocks}  poll {p.polls}")
        row += 1
        shown = lambda n: "-" if n is None else str(n)
        self.put(row, 0, f"AGENTS {shown(p.agent_count)}   PENDING {shown(p.pending_count)}", bold)
        row += 1
        stale = 0 if p.hub_answering is not False else dim
        bottom_rows = 9
        budget = max(0, height - row - bottom_rows - 6)
        each = budget // max(1, len(p.agents[:3]))
        for index, agent in enumerate(p.agents[:3]):
            mark = ">" if index == d.selected else " "
            attr = (curses.A_REVERSE if index == d.selected else 0) | stale
            lines = [(f"{mark}[{index + 1}] {agent.agent}  {agent.app}  {agent.state}  {agent.activity}", attr),
                     (f"     folder {agent.folder}  age {shown(agent.age_sec)} s  turn {shown(agent.turn_sec)} s  "
                      f"session {shown(agent.session_sec)} s  tokens {shown(agent.tokens)} / {shown(agent.limit)}",
                      stale)]
            items = [f"     step  {s}" for s in agent.steps] + [f"     {r}: {t}" for r, t in agent.messages]
            room = max(0, each - 2)
            if len(items) > room:
                items = ([f"     ... {len(items) - room + 1} earlier"] + items[len(items) - room + 1:]) if room else []
            lines += [(item, stale) for item in items]
            for text, line_attr in lines[:max(2, each)]:
                self.put(row, 0, text, line_attr)
                row += 1
        if len(p.agents) > 3:
            self.put(row, 0, f"  (+{len(p.agents) - 3} more SESS lines in the block)")
            row += 1
        row += 1
        request = p.request
        if request:
            self.put(row, 0, f"PERMISSION  {request.id}  {request.tool}  {request.detail}   [a] allow  [d] deny",
                     bold)
        else:
            self.put(row, 0, "PERMISSION  none")
        row += 1
        np = p.now_playing
        if np is None or (not np.title and not np.artist):
            self.put(row, 0, "NOW PLAYING  nothing")
        else:
            self.put(row, 0, f"NOW PLAYING  {np.title} - {np.artist}  ({'playing' if np.playing else 'paused'})")
        row += 1
        self.put(row, 0, "LAST ACT  " + (p.last_action.line if p.last_action else "-"))
        row += 1
        if p.last_other is not None:
            self.put(row, 0, "OTHER  " + p.last_other)
            row += 1
        self.put(row, 0, f"CLOCK  {d.tempo} BPM  {'running' if d.clock_running else 'stopped'}   "
                         f"agent [{d.selected + 1}] picked")
        row += 1
        line = ""
        for key in self.KEYS:  # as many rows as the width needs
            if line and len(line) + 2 + len(key) > width - 1:
                self.put(row, 0, line, dim)
                row, line = row + 1, ""
            line += ("  " if line else "") + key
        self.put(row, 0, line, dim)
        row += 1
        if d.notice:
            self.put(row, 0, d.notice)
            row += 1
        self.put(row, 0, "-- wire " + "-" * 60, dim)
        row += 1
        last_row = height - 2 if self.typing is not None else height - 1
        entries = list(d.wire)[-max(0, last_row - row + 1):] if last_row >= row else []
        for entry in entries:
            self.put(row, 0, f"{clock_of(entry.at)} {entry.direction} {entry.text}")
            row += 1
        if self.typing is not None:
            self.put(height - 1, 0, ": " + self.typing + "_", bold)
        self.window.refresh()
        d.changed = False

    def key(self, key):
        curses = self.curses
        if self.typing is not None:
            if key in ("\n", "\r", curses.KEY_ENTER):
                self.device.send(self.typing)
                self.typing = None
            elif key == "\x1b":
                self.typing = None
            elif key in (curses.KEY_BACKSPACE, "\x7f", "\b"):
                self.typing = self.typing[:-1]
            elif isinstance(key, str) and len(self.typing) < TYPED_CAP:
                self.typing += key
            self.device.changed = True
            return
        if key == ":":
            self.typing = ""
        elif key == "q":
            self.running = False
        elif key == curses.KEY_RESIZE:
            pass
        elif not (isinstance(key, str) and self.device.press(key)):
            return
        self.device.notice = ""
        self.device.changed = True

    def run(self):
        curses = self.curses
        self.window.nodelay(True)
        self.window.keypad(True)
        try:
            curses.curs_set(0)
        except curses.error:
            pass
        last_draw = 0.0
        while self.running:
            self.device.pump(0.5, [sys.stdin.fileno()])
            while True:
                try:
                    key = self.window.get_wch()
                except curses.error:
                    break
                self.key(key)
            if self.device.changed or time.monotonic() - last_draw > 1.0:
                self.draw()
                last_draw = time.monotonic()


def run_screen(device, intro):
    import curses
    import locale
    locale.setlocale(locale.LC_ALL, "")
    os.environ.setdefault("ESCDELAY", "25")
    curses.wrapper(lambda window: Screen(curses, window, device, intro).run())


# ---------------------------------------------------------------- start

def main(argv=None):
    parser = argparse.ArgumentParser(
        description="A stand-in for the controller: its end of the serial line, in a terminal.",
        epilog="Without a terminal on standard input and output, or with --script, it runs without "
               "the screen: see the top of this file.")
    parser.add_argument("--link", metavar="PATH", help="also make a symbolic link to the daemon's end here")
    parser.add_argument("--script", metavar="FILE", help="send FILE's lines without a screen ('-': standard input)")
    parser.add_argument("--timeout", type=float, default=30.0, metavar="SECONDS",
                        help="how long @connected and @until wait (default 30)")
    args = parser.parse_args(argv)

    script_fd = None
    if args.script == "-" or (args.script is None and not (sys.stdin.isatty() and sys.stdout.isatty())):
        script_fd = sys.stdin.fileno()
    elif args.script is not None:
        try:
            script_fd = os.open(args.script, os.O_RDONLY)
        except OSError as error:
            print(f"virtual device: cannot read {args.script}: {error.strerror}", file=sys.stderr)
            return 2

    def stop(number, frame):
        raise SystemExit(128 + number)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    device = VirtualDevice()
    link = os.path.abspath(os.path.expanduser(args.link)) if args.link else None
    if link:
        try:
            make_link(link, device.port.path)
            device.link = link
        except LinkRefused as error:
            print(f"virtual device: {error}", file=sys.stderr)
            device.close()
            return 2
    intro = introduction(device, link)
    for line in intro:
        print(line, file=sys.stderr, flush=True)
    status = 0
    try:
        if script_fd is None:
            run_screen(device, intro)
        else:
            status = run_without_screen(device, script_fd, args.timeout)
    except KeyboardInterrupt:
        status = 130
    finally:
        if link:
            remove_link(link, device.port.path)
        device.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
