#!/usr/bin/python3
"""A small GTK3 chat window the sender's tests drive through the real desktop.

With --application-id the window belongs to a GApplication of that id (GTK
then puts _GTK_APPLICATION_ID on it); otherwise it is a plain window.

Layout, top to bottom: a "New chat" button, a transcript of N labels, an
entry (a second text input, higher on screen than the composer) and the
composer, a multi-line text view. Return in the composer submits its text;
Shift+Return is a line break; Ctrl+N starts a new chat.

Every event goes to the event log as one JSON object a line:
  {"event": "submit", "text": ...}         Return submitted the composer
  {"event": "newchat", "via": "button"|"ctrl+n"}
  {"event": "key", "keyval": ...}          with --log-keys: any key press
  {"event": "ready"}                       after every command

Commands arrive on standard input, one a line:
  mode empty | mode placeholder | mode draft TEXT   resets the composer
  button on | button off                             adds/removes "New chat"
  inputs on | inputs off                             adds/removes entry and composer
  transcript N                                       N labels in the transcript
  copy TEXT                                          puts TEXT on the clipboard
  minimize                                           minimizes the window
  prgname NAME                                       renames the program on the
                                                     accessibility bus only
"""
import argparse
import json
import sys
import warnings

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

PLACEHOLDER = "Type a message"


class ChatWindow:
    def __init__(self, args, application=None, quit=Gtk.main_quit):
        self.quit = quit
        self.log_path = args.log
        self.log_keys = args.log_keys
        self.placeholder_shown = False

        warnings.simplefilter("ignore", DeprecationWarning)
        GLib.set_prgname(args.wm_class.lower())
        self.window = Gtk.Window(title=args.title, application=application)
        self.window.set_wmclass(args.wm_class.lower(), args.wm_class)
        self.window.set_default_size(900, 700)
        self.window.connect("destroy", lambda _w: self.quit())
        self.window.connect("key-press-event", self.on_window_key)

        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
        self.box = box
        self.window.add(box)

        self.new_chat = Gtk.Button(label="New chat")
        self.new_chat.connect("clicked", lambda _b: self.start_new_chat("button"))
        box.pack_start(self.new_chat, False, False, 0)

        scroller = Gtk.ScrolledWindow()
        scroller.set_vexpand(True)
        self.transcript = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        scroller.add(self.transcript)
        box.pack_start(scroller, True, True, 0)

        self.search = Gtk.Entry()
        box.pack_start(self.search, False, False, 0)

        self.composer = Gtk.TextView()
        self.composer.set_size_request(-1, 80)
        self.composer.connect("key-press-event", self.on_composer_key)
        self.composer.connect("focus-in-event", self.on_composer_focus)
        box.pack_start(self.composer, False, False, 0)

        self.set_transcript(args.transcript)
        self.window.show_all()
        self.composer.grab_focus()

        channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                          self.on_command)

    def log(self, **event):
        if not self.log_path:
            return
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(event, ensure_ascii=False) + "\n")

    def composer_text(self):
        buf = self.composer.get_buffer()
        return buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)

    def set_composer(self, text, placeholder=False):
        self.composer.get_buffer().set_text(text)
        self.placeholder_shown = placeholder

    def clear_placeholder(self):
        if self.placeholder_shown:
            self.set_composer("")

    def on_composer_focus(self, _widget, _event):
        self.clear_placeholder()
        return False

    def start_new_chat(self, via):
        self.log(event="newchat", via=via)
        self.set_composer("")
        self.composer.grab_focus()

    def on_window_key(self, _widget, event):
        if self.log_keys:
            self.log(event="key", keyval=Gdk.keyval_name(event.keyval))
        ctrl = event.state & Gdk.ModifierType.CONTROL_MASK
        if ctrl and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_n:
            self.start_new_chat("ctrl+n")
            return True
        return False

    def on_composer_key(self, _widget, event):
        self.clear_placeholder()
        if event.keyval in (Gdk.KEY_Return, Gdk.KEY_KP_Enter) and \
                not event.state & Gdk.ModifierType.SHIFT_MASK:
            self.log(event="submit", text=self.composer_text())
            self.set_composer("")
            return True
        return False

    def set_button(self, present):
        if present and self.new_chat.get_parent() is None:
            self.box.pack_start(self.new_chat, False, False, 0)
            self.box.reorder_child(self.new_chat, 0)
            self.new_chat.show()
        elif not present and self.new_chat.get_parent() is not None:
            self.box.remove(self.new_chat)

    def set_inputs(self, present):
        # Hidden widgets stay in the accessibility tree; removed ones do not.
        inputs = (self.search, self.composer)
        for widget in inputs:
            if present and widget.get_parent() is None:
                self.box.pack_start(widget, False, False, 0)
                widget.show()
            elif not present and widget.get_parent() is not None:
                self.box.remove(widget)
        if present:
            self.composer.grab_focus()

    def set_transcript(self, count):
        for child in self.transcript.get_children():
            child.destroy()
        for i in range(count):
            self.transcript.pack_start(Gtk.Label(label=f"message {i}"), False, False, 0)
        self.transcript.show_all()

    def on_command(self, channel, condition):
        if condition & GLib.IO_HUP and not condition & GLib.IO_IN:
            self.quit()
            return False
        line = channel.readline()
        if not line:
            self.quit()
            return False
        words = line.rstrip("\n").split(" ", 2)
        if words[0] == "mode":
            if words[1] == "empty":
                self.set_composer("")
            elif words[1] == "placeholder":
                self.set_composer(PLACEHOLDER, placeholder=True)
            elif words[1] == "draft":
                self.set_composer(words[2].replace("\\n", "\n") if len(words) > 2 else "")
        elif words[0] == "button":
            self.set_button(words[1] == "on")
        elif words[0] == "inputs":
            self.set_inputs(words[1] == "on")
        elif words[0] == "transcript":
            self.set_transcript(int(words[1]))
        elif words[0] == "minimize":
            self.window.iconify()
        elif words[0] == "prgname":
            # The accessibility bus reads the program name anew; the
            # compositor keeps the one the window was shown with.
            GLib.set_prgname(words[1])
        elif words[0] == "copy":
            text = line.rstrip("\n").split(" ", 1)[1] if " " in line else ""
            clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
            clipboard.set_text(text, -1)
            clipboard.store()
        self.log(event="ready")
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wm-class", default="MirvaneChat")
    parser.add_argument("--title", default="Chat")
    parser.add_argument("--log", default="")
    parser.add_argument("--log-keys", action="store_true")
    parser.add_argument("--transcript", type=int, default=20)
    parser.add_argument("--application-id", default="")
    args = parser.parse_args()
    if not args.application_id:
        ChatWindow(args)
        Gtk.main()
        return
    # NON_UNIQUE: a second fixture with the same id starts its own window.
    app = Gtk.Application(application_id=args.application_id,
                          flags=Gio.ApplicationFlags.NON_UNIQUE)
    windows = []
    app.connect("activate", lambda a: windows.append(ChatWindow(args, a, a.quit)))
    app.run([sys.argv[0]])


if __name__ == "__main__":
    main()
