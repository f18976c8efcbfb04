#!/usr/bin/python3
"""Answers the desktop portal's remote-desktop dialog as a user would: ticks
every box ("Allow remote interaction" on GNOME, "Allow restoring on future
sessions" on Plasma 6) and presses Share, through
the dialog's own accessibility tree. Every dialog answered is logged as one
JSON line:
  {"event": "approved", "dialog": N}
With --refuse it presses Cancel instead and logs "refused".

Usage: portal_approver.py LOG [--refuse]; runs until killed.
"""
import json
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Each portal backend's dialog: its application, its title, the button that
# approves and the one that refuses.
DIALOGS = {
    "xdg-desktop-portal-gnome": ("Remote desktop", "Share", "Cancel"),
    "xdg-desktop-portal-kde": ("Remote control requested", "Share", "Cancel"),
}
MAX_DEPTH = 20


def walk(node, depth=0):
    if node is None or depth > MAX_DEPTH:
        return
    yield node
    try:
        count = min(node.get_child_count(), 200)
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def portal_dialog():
    """The dialog showing now, its buttons (approve, refuse) and its
    application, or None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        known = DIALOGS.get(app.get_name()) if app is not None else None
        if known is None:
            continue
        title, approve, refuse = known
        for j in range(app.get_child_count()):
            frame = app.get_child_at_index(j)
            if frame is not None and frame.get_name() == title:
                return frame, approve, refuse, app
    return None


def window_count(app):
    try:
        return app.get_child_count()
    except Exception:  # the application has gone
        return 0


def wait_until_closed(app, windows):
    """Waits up to 5 s for the answered dialog to leave its application,
    counting the application's windows only: GTK 4.8 (the GNOME portal's
    dialog) crashes when asked for a window it is tearing down, so the
    closing dialog itself is never asked for."""
    deadline = time.monotonic() + 5
    while window_count(app) >= windows and time.monotonic() < deadline:
        time.sleep(0.05)


def is_active(frame):
    try:
        return frame.get_state_set().contains(Atspi.StateType.ACTIVE)
    except Exception:
        return False


def press(node):
    action = node.get_action_iface()
    return action is not None and action.do_action(0)


def is_checked(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.CHECKED)
    except Exception:
        return False


def answer(dialog, refuse):
    """Presses the approving button once every box is ticked (the refusing
    one with refuse); False while the dialog is not ready for that yet."""
    frame, approve_button, refuse_button, _ = dialog
    nodes = list(walk(frame))
    if not refuse:
        boxes = [node for node in nodes if node.get_role() == Atspi.Role.CHECK_BOX]
        for box in boxes:
            if not is_checked(box):
                press(box)
                deadline = time.monotonic() + 1
                while not is_checked(box) and time.monotonic() < deadline:
                    time.sleep(0.02)
        if not all(is_checked(box) for box in boxes):
            return False
    wanted = refuse_button if refuse else approve_button
    for node in nodes:
        if node.get_role() == Atspi.Role.PUSH_BUTTON and wanted in (node.get_name() or ""):
            if node.get_state_set().contains(Atspi.StateType.SENSITIVE):
                return press(node)
    return False


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    log_path = sys.argv[1]
    refuse = "--refuse" in sys.argv[2:]
    answered = 0
    seen_since = None  # when the dialog now showing was first seen
    while True:
        try:
            dialog = portal_dialog()
            frame = dialog[0] if dialog is not None else None
            if frame is None:
                seen_since = None
            elif seen_since is None:
                seen_since = time.monotonic()
            # Asked before the press, never after: the closing dialog is
            # never asked for.
            active = frame is not None and is_active(frame)
            # A user answers a dialog once it is on screen and has the
            # focus; answered earlier, the compositor may not yet have given
            # it the focus, and gives none back when it closes.
            if frame is not None and not active and time.monotonic() - seen_since < 3:
                time.sleep(0.02)
                continue
            if frame is not None:
                app = dialog[3]
                windows = window_count(app)
                if answer(dialog, refuse):
                    seen_since = None
                    answered += 1
                    with open(log_path, "a") as log:
                        kind = "refused" if refuse else "approved"
                        log.write(json.dumps({"event": kind, "dialog": answered,
                                              "active": active}) + "\n")
                    # The same dialog must not be counted twice while it closes.
                    wait_until_closed(app, windows)
        except Exception as error:  # a dialog closing under us
            print("approver:", error, file=sys.stderr, flush=True)
        time.sleep(0.05)


if __name__ == "__main__":
    main()
