#!/usr/bin/python3
"""A stand-in for the display manager on the test desktop's private system
bus. GNOME Shell offers its lock screen only when a display manager answers
there (it asks for the manager's Version); the tests lock the screen to see
that nothing is typed behind it.

Usage: display_manager_stand_in.py   (on DBUS_SYSTEM_BUS_ADDRESS; until killed)
"""
from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.gnome.DisplayManager.Manager">
    <property name="Version" type="s" access="read"/>
  </interface>
</node>
"""


def get_property(_bus, _sender, _path, _interface, name):
    return GLib.Variant("s", "43.0") if name == "Version" else None


bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object("/org/gnome/DisplayManager/Manager", node.interfaces[0], None, get_property,
                    None)
Gio.bus_own_name_on_connection(bus, "org.gnome.DisplayManager", Gio.BusNameOwnerFlags.NONE,
                               None, None)
GLib.MainLoop().run()
