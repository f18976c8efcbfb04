#!/usr/bin/env python3
"""The built daemon against the virtual device without its screen, with the
example hub: the dashboard read by the device's own parser, an allow decision
from the device, its keys as MIDI, and a hub that goes away and comes back.

    daemon_test.py DAEMON
"""
import sys
import unittest

import harness

vd = harness.load_virtual_device()
DAEMON = None

# The example hub's agents as the device must show them: folder from "cwd",
# times and counts the hub leaves out as 0 (ageSec -1).
AGENTS = [
    vd.Agent("claude", "Terminal", "working", "editing main.cpp", 1200, 200000, "zembrad", 3, 45, 600,
             ["read the build log", "edit main.cpp"], [("user", "please fix the build"), ("assistant", "on it")]),
    vd.Agent("codex", "Code", "waiting", "asks to run a command", 800, 128000, "web", 12, 12, 300, [], []),
    vd.Agent("aider", "Terminal", "idle", "", 0, 0, "notes", -1, 0, 0, [], []),
]


class Dashboard:
    """The device's received lines through its parser, with what each line changed."""

    def __init__(self, device):
        self.device = device
        self.parser = vd.DashboardParser()
        self.fed = 0
        self.events = []  # ("block", pending count) or ("perm", request id or None), in arrival order
        self.notes = []

    def update(self):
        for line in self.device.lines()[self.fed:]:
            self.fed += 1
            note = self.parser.feed(line)
            if note:
                self.notes.append(f"{line!r}: {note}")
            if line == "END":
                self.events.append(("block", self.parser.pending_count))
            elif line.startswith("PERM "):
                self.events.append(("perm", self.parser.request.id if self.parser.request else None))
        return self.parser

    def wait(self, condition, timeout=15):
        return harness.wait_until(lambda: condition(self.update()), timeout)


class DaemonAgainstVirtualDevice(unittest.TestCase):
    def setUp(self):
        self.work = harness.Work()
        self.started = []
        self.jack = self.keep(harness.start_jack(self.work))
        self.hub = harness.start_hub(self.work)
        self.device = self.keep(harness.ScriptDevice(self.work))
        self.dump = self.keep(harness.MidiDump(self.work))
        self.daemon = self.keep(harness.start_daemon(self.work, DAEMON))
        self.dump.connect()
        self.assertTrue(harness.daemon_connected(self.work), self.work.read("daemon.err"))
        self.dashboard = Dashboard(self.device)

    def keep(self, part):
        self.started.append(part)
        return part

    def tearDown(self):
        # JACK clients leave the graph before the server stops.
        for part in [self.hub] + self.started[::-1]:
            part.stop()
        self.work.remove()

    def logs(self):
        return "\n".join(f"--- {name}\n{self.work.read(name)}" for name in ("device.err", "daemon.err", "hub.out"))

    def test_dashboard_fields_then_an_allow_decision_clears_the_request(self):
        # PERM and the block come from two polls side by side: either may come first.
        shown = self.dashboard.wait(lambda p: p.blocks >= 1 and p.request is not None and p.polls >= 1)
        self.assertTrue(shown, self.logs())
        p = self.dashboard.parser
        self.assertEqual((p.agent_count, p.pending_count), (3, 1))
        self.assertEqual(p.agents, AGENTS)
        self.assertEqual(p.request, vd.Request("req-1", "Bash", "make -j8 test"))
        self.assertEqual(p.now_playing, vd.NowPlaying("Song", "Artist", True))
        self.assertTrue(p.hub_answering)
        self.assertEqual(self.dashboard.notes, [])

        self.device.send("@key a")
        self.assertTrue(harness.wait_until(lambda: "decision: req-1 allow" in self.work.read("hub.out"), 10),
                        self.logs())
        # The daemon's own "PERM -" at once marks the decision in the stream;
        # a poll already in flight then may still show the request once. From
        # the second block after it on, it is gone.
        cleared = self.dashboard.wait(lambda p: ("perm", None) in self.dashboard.events and
                                      self.blocks_after_decision() >= 3)
        self.assertTrue(cleared, self.logs())
        after = self.events_after_decision()
        second_block = [i for i, e in enumerate(after) if e[0] == "block"][1]
        self.assertEqual([e for e in after[second_block:] if e[0] == "block"], [("block", 0)] * (
            len([e for e in after[second_block:] if e[0] == "block"])))
        self.assertEqual([e for e in after[second_block:] if e[0] == "perm"],
                         [("perm", None)] * len([e for e in after[second_block:] if e[0] == "perm"]))
        self.assertIsNone(self.dashboard.parser.request)
        self.assertEqual(self.dashboard.parser.pending_count, 0)

    def events_after_decision(self):
        events = self.dashboard.events
        return events[events.index(("perm", None)) + 1:] if ("perm", None) in events else []

    def blocks_after_decision(self):
        return sum(1 for e in self.events_after_decision() if e[0] == "block")

    def test_keys_reach_the_daemon_as_midi(self):
        self.assertTrue(self.dashboard.wait(lambda p: p.blocks >= 1), self.logs())
        # One key at a time: each Note Off (0.3 s after its Note On) goes before the next key.
        keys = [("4", ["90 3c 64", "80 3c 00"]), ("5", ["90 3e 64", "80 3e 00"]), ("6", ["90 40 64", "80 40 00"]),
                ("7", ["90 41 64", "80 41 00"]), ("8", ["90 43 64", "80 43 00"]), ("9", ["90 45 64", "80 45 00"]),
                ("0", ["90 47 64", "80 47 00"]), ("space", ["fa"]), ("space", ["fc"]),
                ("p", [f"b{c:x} {cc:02x} 00" for c in range(16) for cc in (0x7b, 0x78)])]
        for key, _ in keys:
            self.device.send(f"@key {key}", "@wait 0.5")
        self.device.send("@key +", "@key -")
        expected = [message for _, messages in keys for message in messages]
        # Timing Clock ticks run between Start and Stop.
        played = lambda: [m for m in self.dump.messages() if m != "f8"]
        harness.wait_until(lambda: len(played()) >= len(expected), 20)
        self.assertEqual(played(), expected, self.logs())
        self.assertIn("f8", self.dump.messages())
        bpm = lambda: [l for l in self.work.read("daemon.err").splitlines() if l.startswith("[zembrad-serial] BPM ")]
        harness.wait_until(lambda: len(bpm()) >= 2, 10)
        self.assertEqual(bpm(), ["[zembrad-serial] BPM 125", "[zembrad-serial] BPM 120"])

    def test_a_hub_that_goes_away_leaves_the_agents_stale_until_it_is_back(self):
        self.assertTrue(self.dashboard.wait(lambda p: p.blocks >= 1 and p.hub_answering), self.logs())
        self.hub.stop()
        self.dashboard.update()
        polls, blocks = self.dashboard.parser.polls, self.dashboard.parser.blocks
        # Two polls without a hub: only NP ||0 and PERM -.
        self.assertTrue(self.dashboard.wait(lambda p: p.polls >= polls + 3), self.logs())
        p = self.dashboard.parser
        self.assertFalse(p.hub_answering)
        self.assertLessEqual(p.blocks, blocks + 1)  # one poll may have been answered before the stop
        self.assertEqual(p.now_playing, vd.NowPlaying("", "", False))
        self.assertIsNone(p.request)
        self.assertEqual(p.agents, AGENTS)  # kept, shown as stale
        self.hub = harness.start_hub(self.work, "hub-again")
        self.assertTrue(self.dashboard.wait(lambda p: p.hub_answering and p.request is not None), self.logs())
        self.assertEqual(self.dashboard.notes, [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DAEMON = sys.argv.pop(1)
    harness.need("jackd", "jack_lsp", "jack_connect", "jack_midi_dump", "stdbuf")
    if not harness.hub_port_free():
        harness.skip("127.0.0.1:8765, the daemon's hub address, is taken")
    unittest.main()
