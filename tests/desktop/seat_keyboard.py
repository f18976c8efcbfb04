#!/usr/bin/python3
"""The test desktop's keyboard. A headless compositor's seat has none, and
without one no window is ever active; this holds a RemoteDesktop portal
session with a keyboard, as a plugged-in keyboard would be, taps Shift once
so the compositor hands out focus, writes "ready" to READY_FILE and waits
until killed.

Usage: seat_keyboard.py READY_FILE
"""
import os
import sys

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
SHIFT_L = 0xFFE1

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
loop = GLib.MainLoop()
sender = bus.get_unique_name()[1:].replace(".", "_")
state = {"n": 0}


def request(method, signature, args, options, then):
    state["n"] += 1
    token = "seat%d_%d" % (os.getpid(), state["n"])
    path = "%s/request/%s/%s" % (PATH, sender, token)

    def on_response(_conn, _sender, _path, _iface, _signal, params):
        code, results = params.unpack()
        bus.signal_unsubscribe(subscription)
        if code != 0:
            print("seat keyboard: %s answered %d" % (method, code), file=sys.stderr)
            sys.exit(1)
        then(results)

    subscription = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response",
                                        path, None, Gio.DBusSignalFlags.NONE, on_response)
    options["handle_token"] = GLib.Variant("s", token)
    bus.call_sync(PORTAL, PATH, REMOTE, method, GLib.Variant(signature, tuple(args) + (options,)),
                  None, Gio.DBusCallFlags.NONE, 10000, None)


def started(_results):
    for down in (1, 0):
        bus.call_sync(PORTAL, PATH, REMOTE, "NotifyKeyboardKeysym",
                      GLib.Variant("(oa{sv}iu)", (state["session"], {}, SHIFT_L, down)),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
    with open(sys.argv[1], "w") as ready:
        ready.write("ready\n")


def selected(_results):
    request("Start", "(os" + "a{sv})", [state["session"], ""], {}, started)


def created(results):
    state["session"] = results["session_handle"]
    request("SelectDevices", "(oa{sv})", [state["session"]],
            {"types": GLib.Variant("u", 1)}, selected)


request("CreateSession", "(a{sv})", [], {"session_handle_token": GLib.Variant("s", "seat")},
        created)
GLib.timeout_add_seconds(60, lambda: state.get("session") is not None or loop.quit())
loop.run()
