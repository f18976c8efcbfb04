#!/usr/bin/python3
"""Loopback server for the web chat fixture page.

Serves web_chat.html (or, given a folder, its index.html and the files
beside it), appends the page's events to the log file (one JSON
object a line), and hands the page the commands read from standard input
(long poll on /command). Prints its port on the first line of standard
output once it listens.
"""
import json
import os
import queue
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
commands = queue.Queue()
log_lock = threading.Lock()
log_path = sys.argv[1]
page_dir = sys.argv[2] if len(sys.argv) > 2 else None
PAGE = os.path.join(page_dir, "index.html") if page_dir else os.path.join(HERE, "web_chat.html")
TYPES = {".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8"}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body, content_type="text/plain; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/":
            with open(PAGE, encoding="utf-8") as f:
                self.reply(f.read(), "text/html; charset=utf-8")
        elif self.path == "/command":
            try:
                self.reply(commands.get(timeout=1.0))
            except queue.Empty:
                self.reply("")
        elif page_dir and self.path.count("/") == 1 and os.path.splitext(self.path)[1] in TYPES:
            # A file beside the page (the bundled script); plain names only.
            name = os.path.join(page_dir, self.path[1:])
            if not os.path.isfile(name):
                self.send_error(404)
                return
            with open(name, encoding="utf-8") as f:
                self.reply(f.read(), TYPES[os.path.splitext(name)[1]])
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        event = json.loads(self.rfile.read(length).decode("utf-8"))
        with log_lock, open(log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(event, ensure_ascii=False) + "\n")
        self.reply("")


def read_commands():
    for line in sys.stdin:
        commands.put(line.rstrip("\n"))
    os._exit(0)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=read_commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
