#!/usr/bin/env python3
"""The virtual device's screen in a real terminal (tmux) against the built
daemon and the example hub: the dashboard shows, and pressing a clears the
request within two polls.

    screen_test.py DAEMON
"""
import os
import re
import sys
import unittest

import harness

DAEMON = None


def poll_number(dashboard):
    found = re.search(r"\bpoll (\d+)", dashboard)
    return int(found.group(1)) if found else -1


class ScreenAgainstTheDaemon(unittest.TestCase):
    def setUp(self):
        self.work = harness.Work()
        self.started = []
        self.started.append(harness.start_jack(self.work))
        self.started.append(harness.start_hub(self.work))
        self.terminal = harness.Terminal(self.work, [sys.executable, harness.VIRTUAL_DEVICE, "--link",
                                                     self.work.link])
        self.addCleanup(self.terminal.stop)
        self.assertTrue(harness.wait_until(lambda: os.path.islink(self.work.link), 10), self.terminal.screen())
        self.started.append(harness.start_daemon(self.work, DAEMON))
        self.assertTrue(harness.daemon_connected(self.work), self.work.read("daemon.err"))

    def tearDown(self):
        for part in self.started[::-1]:
            part.stop()
        self.work.remove()

    def test_the_dashboard_shows_and_a_clears_the_request(self):
        wanted = ["AGENTS 3   PENDING 1", "[1] claude  Terminal  working  editing main.cpp",
                  "folder zembrad  age 3 s  turn 45 s  session 600 s  tokens 1200 / 200000",
                  "step  read the build log", "user: please fix the build", "assistant: on it",
                  "[2] codex  Code  waiting  asks to run a command", "[3] aider  Terminal  idle",
                  "PERMISSION  req-1  Bash  make -j8 test", "NOW PLAYING  Song - Artist  (playing)"]
        shown = harness.wait_until(lambda: all(w in self.terminal.dashboard() for w in wanted), 20)
        self.assertTrue(shown, self.terminal.screen())

        before = poll_number(self.terminal.dashboard())
        self.terminal.press("a")
        # Every screen from the second poll after the press on shows no request.
        samples = []

        def sample():
            dashboard = self.terminal.dashboard()
            samples.append((poll_number(dashboard), dashboard))
            return samples[-1][0] >= before + 3

        self.assertTrue(harness.wait_until(sample, 20, 0.1), self.terminal.screen())
        late = [dashboard for number, dashboard in samples if number >= before + 2]
        self.assertTrue(late)
        for dashboard in late:
            self.assertIn("PERMISSION  none", dashboard)
            self.assertIn("AGENTS 3   PENDING 0", dashboard)
        self.assertIn("decision: req-1 allow", self.work.read("hub.out"))
        self.assertTrue(self.terminal.program_alive())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DAEMON = sys.argv.pop(1)
    harness.need("tmux", "jackd", "jack_lsp")
    if not harness.hub_port_free():
        harness.skip("127.0.0.1:8765, the daemon's hub address, is taken")
    unittest.main()
