#!/usr/bin/python3
"""A large prompt into the GTK chat fixture on a private X11 test desktop,
run after run, optionally with busy loops filling the cores.

    sender_large_prompt.py BUILD_DIR [--runs 5] [--busy 2] [--kilobytes 168]
                           [--paragraph 0.1] [--draft TEXT]

Prints one line per run (result word, seconds, whether the text that Return
submitted is exactly the prompt, after the draft if any) and a summary. A run
counts as good only when the word is OK (OK_DRAFT_APPENDED with a draft) and
the submitted text is the whole of it; a run that says so for a text that
did not arrive whole is reported as a lie. Run by
hand, never by CI. Touches nothing outside its temporary desktop.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP = os.path.join(HERE, "..", "..", "tests", "desktop")
CLASS = "MirvaneLargeChat"


def large_prompt(kilobytes, paragraph_kilobytes):
    """CJK text and emoji, a line break after every paragraph_kilobytes."""
    text, n, paragraph = [], 0, 0
    size = 0
    while size < kilobytes * 1024:
        sentence = f"第{n}句：请总结这段对话 🍒🧑🏽‍💻👨‍👩‍👧 — 要点、结论与下一步。"
        n += 1
        paragraph += len(sentence.encode("utf-8"))
        if paragraph >= paragraph_kilobytes * 1024:
            sentence += "\n"
            paragraph = 0
        text.append(sentence)
        size += len(sentence.encode("utf-8"))
    return "".join(text) + "长提示结束 🎉"


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def events(log, kind):
    """The log's complete lines of that kind (the fixture may be half-way
    through writing a long one)."""
    try:
        with open(log, "rb") as f:
            lines = f.read().split(b"\n")[:-1]
    except FileNotFoundError:
        return []
    found = []
    for line in lines:
        event = json.loads(line.decode("utf-8"))
        if event.get("event") == kind:
            found.append(event)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--busy", type=int, default=2)
    parser.add_argument("--kilobytes", type=int, default=168)
    parser.add_argument("--paragraph", type=float, default=0.1,
                        help="kilobytes between line breaks (a long paragraph is slow to lay out)")
    parser.add_argument("--draft", default="",
                        help="a draft in the composer before each run (the word is then OK_DRAFT_APPENDED)")
    args = parser.parse_args()
    sender = os.path.join(os.path.abspath(args.build), "sender", "mirvane-send")
    prompt = large_prompt(args.kilobytes, args.paragraph)
    expected_word = "OK_DRAFT_APPENDED" if args.draft else "OK"
    expected_text = f"{args.draft}\n\n{prompt}" if args.draft else prompt

    state = tempfile.mkdtemp(prefix="mirvane-large-")
    script = os.path.join(DESKTOP, "test-desktop.sh")
    subprocess.run([script, "start", state], check=True)
    busy = []
    chat = None
    try:
        env = dict(os.environ)
        for line in open(os.path.join(state, "env"), encoding="utf-8"):
            name, _, value = line.rstrip("\n").partition("=")
            env[name] = value
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env.pop("WAYLAND_DISPLAY", None)
        log = os.path.join(state, "chat.jsonl")
        chat = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(DESKTOP, "gtk_chat.py"), "--wm-class", CLASS,
             "--log", log, "--transcript", "50"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=env, text=True)
        time.sleep(1)
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
        good = lies = 0
        for n in range(1, args.runs + 1):
            ready = len(events(log, "ready"))
            chat.stdin.write(f"mode draft {args.draft}\n" if args.draft else "mode empty\n")
            chat.stdin.flush()
            if not wait_for(lambda: len(events(log, "ready")) > ready, 20):
                print(f"run {n}: the fixture did not answer")
                continue
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=prompt.encode(),
                           env=env, check=True, timeout=20)
            submits = len(events(log, "submit"))
            start = time.monotonic()
            result = subprocess.run([sender, "--result", os.path.join(state, "result")],
                                    env={**env, "MIRVANE_TARGET": CLASS},
                                    capture_output=True, text=True, timeout=120)
            seconds = time.monotonic() - start
            word = result.stdout.strip()
            wait_for(lambda: len(events(log, "submit")) > submits, 10 if word == expected_word else 1)
            sent = events(log, "submit")[submits:]
            whole = bool(sent) and sent[-1].get("text") == expected_text
            if word == expected_word and whole:
                good += 1
            if word == expected_word and not whole:
                lies += 1
            load = os.getloadavg()[0]
            print(f"run {n}: {word} in {seconds:.2f} s, submitted whole: {whole}, "
                  f"load {load:.1f}" + (f", stderr: {result.stderr.strip()}" if result.stderr else ""))
            sys.stdout.flush()
        print(f"{good} of {args.runs} runs {expected_word} with the whole prompt ({len(prompt.encode())} bytes, "
              f"{args.busy} busy loops); {lies} said {expected_word} for a text that did not arrive whole")
    finally:
        for p in busy:
            p.kill()
            p.wait()
        if chat:
            chat.kill()
            chat.wait()
        subprocess.run([script, "stop", state], check=False)


if __name__ == "__main__":
    main()
