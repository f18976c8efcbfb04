// The names the helper's logic uses, as GNOME Shell 43 and 44 give them to
// an extension's script.
'use strict';

const { Clutter, Gio, GLib, Meta, Shell } = imports.gi;
const Main = imports.ui.main;

