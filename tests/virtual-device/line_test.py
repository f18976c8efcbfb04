#!/usr/bin/env python3
"""The virtual device's screen in tmux, with the test on the daemon's side of
the line: hostile lines (oversized, control characters, invalid UTF-8, kinds
the page does not define) are shown as text and never end the program; the
port closed and opened again, as a restarted daemon does, is taken up again,
and what was sent meanwhile arrives at the next open. Runs without a daemon.
"""
import os
import select
import sys
import time
import unittest

import harness

HOSTILE = [
    b"x" * 200000,                                      # a line far over what the device keeps
    b"PERM req\x1b[2J|Bash\x07|rm \xc2\x9b31m\xe2\x80\xae/", # ESC, BEL, C1 CSI, right-to-left override
    b"\xff\xfeAG 1 1",                                  # invalid UTF-8
    b"SESS outside|a|block", b"STEP 9|x", b"END", b"NP |x", b"ACT 1", b"", b"\r", b"AG x y", b"END",
    b"AG 1 1", b"SESS bob|App|working|act|1|2|dir|3|4|5", b"STEP 0|" + b"s" * 70000, b"END", b"NP Tune|Band|0",
]


class DaemonSide:
    """The far end of the device's line, opened as the daemon opens it."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.received = b""

    def write(self, data):
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(self.fd, view):]
            except BlockingIOError:
                select.select([], [self.fd], [], 1)

    def lines(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while self.received.count(b"\n") < count and time.monotonic() < deadline:
            select.select([self.fd], [], [], 0.1)
            try:
                self.received += os.read(self.fd, 65536)
            except BlockingIOError:
                pass
        return self.received.split(b"\n")[:count]

    def close(self):
        os.close(self.fd)


class HostileLines(unittest.TestCase):
    def setUp(self):
        self.work = harness.Work()
        self.terminal = harness.Terminal(self.work, [sys.executable, harness.VIRTUAL_DEVICE, "--link",
                                                     self.work.link], height=80)
        self.addCleanup(self.work.remove)
        self.addCleanup(self.terminal.stop)
        self.assertTrue(harness.wait_until(lambda: os.path.islink(self.work.link), 10), self.terminal.screen())

    def shows(self, *texts, timeout=10):
        return harness.wait_until(lambda: all(t in self.terminal.screen() for t in texts), timeout)

    def test_hostile_lines_then_a_closed_and_reopened_port(self):
        daemon = DaemonSide(self.work.link)
        self.assertTrue(self.shows("daemon: connected (opens 1)"), self.terminal.screen())
        daemon.write(b"".join(line + b"\n" for line in HOSTILE))
        self.assertTrue(self.shows("AGENTS 1   PENDING 1", "[1] bob  App  working  act",
                                   "PERMISSION  req\\x1b[2J  Bash\\x07  rm \\x9b31m\\u202e/",
                                   "NOW PLAYING  Tune - Band  (paused)",
                                   "! a line of 200000 bytes: its first 65536 kept"), self.terminal.screen())
        screen = self.terminal.screen()
        for note in ["! SESS outside a block", "! STEP outside a block", "! END without AG",
                     "! NP needs title|artist|0 or 1", "! ACT needs", "! AG needs two numbers"]:
            self.assertIn(note, screen)
        self.assertNotIn("\x1b", screen)

        # The daemon lets the port go; what is pressed meanwhile waits for the next open.
        daemon.close()
        self.assertTrue(self.shows("daemon: waiting for it to open the port"), self.terminal.screen())
        self.terminal.press("4")
        self.assertTrue(self.shows("G1 NOTEOFF 1 60 0   (kept for the daemon's next open)"), self.terminal.screen())
        daemon = DaemonSide(self.work.link)
        self.addCleanup(daemon.close)
        self.assertTrue(self.shows("daemon: connected (opens 2)"), self.terminal.screen())
        self.terminal.press("a")
        self.assertEqual(daemon.lines(3), [b"G1 NOTEON 1 60 100", b"G1 NOTEOFF 1 60 0",
                                           b"G1 PERM req\x1b[2J allow"])
        daemon.write(b"PERM -\n")
        self.assertTrue(self.shows("PERMISSION  none"), self.terminal.screen())
        self.assertTrue(self.terminal.program_alive())


if __name__ == "__main__":
    harness.need("tmux")
    unittest.main()
