#!/usr/bin/python3
"""Asks the sender's shell extension to press "v" over the session bus
connection already open on descriptor 3 (handed over by pass_then_exec),
and prints the answer, or the error's D-Bus name."""
from gi.repository import Gio, GLib

stream = Gio.UnixConnection(socket=Gio.Socket.new_from_fd(3))
# Already authenticated and known to the bus: no handshake of its own.
bus = Gio.DBusConnection.new_sync(stream, None, Gio.DBusConnectionFlags.NONE, None, None)
try:
    reply = bus.call_sync("org.zembrad.MirvaneSend.Shell", "/org/zembrad/MirvaneSend/Shell",
                          "org.zembrad.MirvaneSend.Shell1", "Key",
                          GLib.Variant("(sb)", ("v", True)), GLib.VariantType("(bs)"),
                          Gio.DBusCallFlags.NONE, 5000, None)
    print("answered", reply.unpack())
except GLib.Error as error:
    print("refused", Gio.DBusError.get_remote_error(error) or error.message)
