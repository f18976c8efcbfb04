#!/usr/bin/env python3
"""A stand-in for the agent hub, to watch the dashboard on a device without it.

    python3 fake-hub.py [--port 8765]

Serves three agents, a song that plays and one pending permission request on
127.0.0.1 (the daemon asks http://127.0.0.1:8765; docs/hub-protocol.md).
Answering the request on the device (G1 PERM req-1 allow) takes it off the
list; an agent action is answered READY. Decisions, actions and ingest
batches are printed (the polls every 2 s are not). Ctrl+C ends it.
"""
import argparse
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A request body larger than this is refused unread (the daemon's largest,
# an ingest batch, stays far below it).
BODY_CAP = 8 * 1024 * 1024

AGENTS = [
    {"id": "a1", "agent": "claude", "app": "Terminal", "state": "working",
     "activity": "editing main.cpp", "cwd": "/home/me/src/zembrad", "tokens": 1200,
     "limit": 200000, "ageSec": 3, "turnSec": 45, "sessionSec": 600,
     "steps": ["read the build log", "edit main.cpp"],
     "messages": [{"role": "user", "text": "please fix the build"},
                  {"role": "assistant", "text": "on it"}]},
    {"id": "a2", "agent": "codex", "app": "Code", "state": "waiting",
     "activity": "asks to run a command", "cwd": "/home/me/src/web", "tokens": 800,
     "limit": 128000, "ageSec": 12, "turnSec": 12, "sessionSec": 300},
    {"id": "a3", "agent": "aider", "app": "Terminal", "state": "idle", "cwd": "/home/me/notes"},
]
NOW_PLAYING = {"title": "Song", "artist": "Artist", "playing": True}

lock = threading.Lock()
pending = [{"id": "req-1", "tool": "Bash", "detail": "make -j8 test"}]


class Hub(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 5  # seconds a connection may stall before it is dropped

    def reply(self, value):
        body = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with lock:
            if self.path == "/api/agents/list":
                self.reply({"pending": len(pending), "list": AGENTS})
            elif self.path == "/api/media":
                self.reply({"now": NOW_PLAYING})
            elif self.path == "/api/agents/pending":
                self.reply({"pending": list(pending)})
            else:
                self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        if length < 0 or length > BODY_CAP:
            self.send_error(413)
            return
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            body = None
        if not isinstance(body, dict):
            self.send_error(400)
            return
        if self.path == "/api/agents/decide":
            with lock:
                pending[:] = [p for p in pending if p["id"] != body.get("id")]
            print(f"decision: {body.get('id')} {body.get('behavior')}", flush=True)
            self.reply({"ok": True})
        elif self.path == "/api/agents/action":
            print(f"action: {body.get('action')} for agent {body.get('id')}", flush=True)
            self.reply({"ok": True, "mode": "resumed"})
        elif self.path == "/api/zembra/ingest":
            lines = body.get("lines")
            print(f"ingest: {len(lines) if isinstance(lines, list) else 0} line(s)", flush=True)
            self.reply({"ok": True})
        else:
            self.send_error(404)

    def log_message(self, format, *args):
        if not self.path.startswith(("/api/agents/list", "/api/media", "/api/agents/pending")):
            print(f"{self.command} {self.path}", flush=True)


def main():
    parser = argparse.ArgumentParser(description="A stand-in for the agent hub.")
    parser.add_argument("--port", type=int, default=8765, help="port on 127.0.0.1 (default 8765)")
    port = parser.parse_args().port
    server = ThreadingHTTPServer(("127.0.0.1", port), Hub)
    print(f"fake hub on http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
