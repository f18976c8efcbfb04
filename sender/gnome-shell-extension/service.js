// mirvane-send's helper inside GNOME Shell. Wayland lets no ordinary program
// raise another's window or type into it; the shell can. This extension
// offers exactly three things on the session bus, to the mirvane-send program
// alone: bring the chat application's window to the front, press the few
// keys the sender needs, and say which process shows a window carrying the
// chat application's names (for one on no accessibility bus; it changes
// nothing). The sender keeps its own checks (it finds and
// verifies the composer through the accessibility bus and posts no key
// unless the target's window is active there).
//
// It stays enabled while the screen is locked ("session-modes"), so that it
// is there to refuse: otherwise the sender would find it gone and fall back
// to the desktop portal behind the lock screen.
//
// Who may call: on every call, the executable of the caller's bus
// connection's process must be the very file (device and inode) of one of
// "sender-paths" in metadata.json. The path /proc/PID/exe shows proves
// nothing: a program in a mount namespace of its own shows any path there.
// Keys go only to the window this caller had brought forward, and only while
// it holds the focus; a window is brought forward only when the shell itself
// sees it carry one of the target's names and belong to the target's
// process, whatever an application calls itself on the accessibility bus.
// This stops accidents and impostors on the accessibility bus, not abuse:
// any program of the same user could edit this file, run the sender's
// executable itself, name its own window after the target, or connect to
// the bus and then exec the sender while a child of it goes on calling on
// the same connection (the bus keeps the first process's id).
//
// This file is the helper's whole logic, for every GNOME Shell from 43 on.
// The build wraps it for each kind of shell: the names it uses (Clutter, Gio,
// GLib, Meta, Shell, Main) come from imports-module.js or imports-legacy.js
// before it, and exports-module.js or exports-legacy.js hands SenderService
// to the entry (extension-module.js for 45 and later, extension-legacy.js
// for 43 and 44).

const BUS_NAME = 'org.zembrad.MirvaneSend.Shell';
const OBJECT_PATH = '/org/zembrad/MirvaneSend/Shell';
const VERSION = 1;
const ERROR_NOT_SENDER = 'org.zembrad.MirvaneSend.Shell.Error.NotSender';
const ERROR_BAD_REQUEST = 'org.zembrad.MirvaneSend.Shell.Error.BadRequest';

const INTERFACE = `
<node>
  <interface name="org.zembrad.MirvaneSend.Shell1">
    <method name="Activate">
      <arg type="as" name="names" direction="in"/>
      <arg type="u" name="pid" direction="in"/>
      <arg type="u" name="timeout_ms" direction="in"/>
      <arg type="b" name="focused" direction="out"/>
      <arg type="s" name="detail" direction="out"/>
    </method>
    <method name="Key">
      <arg type="s" name="key" direction="in"/>
      <arg type="b" name="down" direction="in"/>
      <arg type="b" name="posted" direction="out"/>
      <arg type="s" name="detail" direction="out"/>
    </method>
    <method name="FindWindow">
      <arg type="as" name="names" direction="in"/>
      <arg type="u" name="pid" direction="out"/>
    </method>
    <method name="Ping">
      <arg type="u" name="version" direction="out"/>
    </method>
  </interface>
</node>`;

// The only keys anyone may press through here: the sender's shortcuts
// (select all, paste, new chat), Return to send, Escape, and the modifiers
// they are pressed with.
const KEYS = new Map([
    ['Control_L', Clutter.KEY_Control_L],
    ['Shift_L', Clutter.KEY_Shift_L],
    ['a', Clutter.KEY_a],
    ['v', Clutter.KEY_v],
    ['n', Clutter.KEY_n],
    ['Return', Clutter.KEY_Return],
    ['Escape', Clutter.KEY_Escape],
]);

// Bounds on what a caller controls.
const MAX_NAMES = 16;
const MAX_NAME_LENGTH = 256;
const MAX_ACTIVATE_MS = 5000;
const OVERVIEW_HIDE_MS = 1500;
const CALLER_LOOKUP_MS = 1000;
// Callers whose last brought-forward window is remembered.
const KNOWN_CALLERS = 64;
// A key held longer than this is let go by the shell itself, so a sender
// that died between press and release leaves nothing held.
const HOLD_LIMIT_MS = 1000;

// Resolves true once `signal` of `object` fires with `done()` true (or
// `done()` already holds), false after `ms`; the handler goes either way.
function signalWithin(object, signal, done, ms) {
    if (done())
        return Promise.resolve(true);
    return new Promise(resolve => {
        let handler = 0;
        const timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, ms, () => {
            object.disconnect(handler);
            resolve(false);
            return GLib.SOURCE_REMOVE;
        });
        handler = object.connect(signal, () => {
            if (!done())
                return;
            object.disconnect(handler);
            GLib.source_remove(timer);
            resolve(true);
        });
    });
}

function executableOf(pid) {
    try {
        return GLib.file_read_link(`/proc/${pid}/exe`);
    } catch (e) {
        return null;
    }
}

function baseName(path) {
    return path ? GLib.path_get_basename(path) : '';
}

// "device:inode" of the file at `path`, links followed (for /proc/PID/exe:
// the file the process runs, wherever it is mounted); null when unknown.
function fileIdentity(path) {
    try {
        const info = Gio.File.new_for_path(path).query_info('unix::device,unix::inode',
            Gio.FileQueryInfoFlags.NONE, null);
        if (!info.has_attribute('unix::inode'))
            return null;
        return `${info.get_attribute_uint32('unix::device')}:${info.get_attribute_uint64('unix::inode')}`;
    } catch (e) {
        return null;
    }
}

// Whether process `pid` runs one of the files at `senderPaths`, compared by
// device and inode, read now (a process may exec another program at any time).
function runsOneOf(pid, senderPaths) {
    const running = fileIdentity(`/proc/${pid}/exe`);
    if (running === null)
        return false;
    for (const path of senderPaths) {
        if (fileIdentity(path) === running)
            return true;
    }
    return false;
}

// The process id behind a unique bus name, as the bus recorded it; null
// when the bus does not say.
function processOfBusName(busName) {
    return new Promise(resolve => {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
            new GLib.Variant('(s)', [busName]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, CALLER_LOOKUP_MS, null, (bus, result) => {
                try {
                    resolve(bus.call_finish(result).deepUnpack()[0]);
                } catch (e) {
                    resolve(null);
                }
            });
    });
}

// The names the shell itself knows a window by, in lower case: its class
// and instance (an XWayland window's WM_CLASS, a native one's application
// id), its GTK application id, its application's desktop entry, its
// process's executable. None of these comes from the accessibility bus.
function namesCarriedBy(win, tracker) {
    const app = tracker.get_window_app(win);
    const appId = app ? (app.get_id() || '').replace(/\.desktop$/, '') : '';
    return [win.get_wm_class(), win.get_wm_class_instance(), win.get_gtk_application_id(),
        appId, baseName(executableOf(win.get_pid()))]
        .filter(n => n).map(n => n.toLowerCase());
}

// The windows of process `pid` that carry one of `names`, the best first:
// by the order of the names, then most recently used first. A window of
// another process never counts, even if it carries a name: the sender read
// that process's composer and types for it alone.
function windowsOfTarget(names, pid) {
    if (!(pid > 0))
        return [];
    const tracker = Shell.WindowTracker.get_default();
    const wanted = names.map(n => n.toLowerCase());
    const found = [];
    for (const win of global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null)) {
        if (win.get_pid() !== pid)
            continue;
        const carried = namesCarriedBy(win, tracker);
        const rank = wanted.findIndex(n => carried.includes(n));
        if (rank >= 0)
            found.push({ win, rank });
    }
    // A stable sort keeps the most recently used first within a rank.
    return found.sort((a, b) => a.rank - b.rank).map(f => f.win);
}

// The process of the window that carries one of `names`, the best first as
// above, whatever process it belongs to; 0 when none does. Tells the sender
// that an application it cannot see on the accessibility bus is running.
function ownerOfWindowCarrying(names) {
    const tracker = Shell.WindowTracker.get_default();
    const wanted = names.map(n => n.toLowerCase());
    let best = null;
    for (const win of global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null)) {
        const rank = wanted.findIndex(n => namesCarriedBy(win, tracker).includes(n));
        if (rank >= 0 && (best === null || rank < best.rank))
            best = { pid: win.get_pid(), rank };
    }
    return best !== null && best.pid > 0 ? best.pid : 0;
}

// Why a request's names are not acceptable; null when they are.
function badNames(names) {
    if (names.length === 0 || names.length > MAX_NAMES ||
        names.some(n => n.length === 0 || n.length > MAX_NAME_LENGTH))
        return 'one to 16 names of up to 256 bytes';
    return null;
}

// What keeps the keyboard from the windows right now; null when nothing.
function keyboardHeldBy() {
    if (Main.sessionMode.isLocked || (Main.screenShield && Main.screenShield.locked))
        return 'the lock screen';
    if (Main.overview.visible)
        return 'the overview';
    if (Main.modalCount > 0 || Main.actionMode !== Shell.ActionMode.NORMAL)
        return 'a dialog of the shell';
    return null;
}

class SenderService {
    constructor(senderPaths) {
        this._senderPaths = senderPaths.filter(p => typeof p === 'string' && p.startsWith('/'));
        this._broughtForward = new Map();  // caller's unique bus name -> MetaWindow
        this._held = new Map();  // keyval -> release timer id
        // GNOME Shell 46 and later reach the backend through the stage.
        const backend = global.stage.context?.get_backend?.() ?? Clutter.get_default_backend();
        const seat = backend.get_default_seat();
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    destroy() {
        for (const keyval of [...this._held.keys()])
            this._release(keyval);
        Gio.bus_unown_name(this._nameId);
        this._dbus.unexport();
        this._dbus = null;
        this._keyboard = null;
    }

    // Lets the sender tell "present and answering me" from "absent" and
    // "present but refusing me" without side effects.
    async PingAsync(_params, invocation) {
        if (await this._admit(invocation))
            invocation.return_value(new GLib.Variant('(u)', [VERSION]));
    }

    // Asked anew on every call: nothing about a connection is remembered
    // as trusted.
    async _admit(invocation) {
        const pid = await processOfBusName(invocation.get_sender());
        if (pid && runsOneOf(pid, this._senderPaths))
            return true;
        invocation.return_dbus_error(ERROR_NOT_SENDER,
            'only the mirvane-send program installed with this extension may call it');
        return false;
    }

    _rememberBroughtForward(caller, win) {
        this._broughtForward.delete(caller);
        if (!win)
            return;
        // The oldest caller makes room; a run in progress keeps its window.
        if (this._broughtForward.size >= KNOWN_CALLERS)
            this._broughtForward.delete(this._broughtForward.keys().next().value);
        this._broughtForward.set(caller, win);
    }

    // Why a key press must not go out for `caller` now; null when it may:
    // only into the window this caller last had brought forward, while it
    // holds the focus.
    _whyNoKeyFor(caller) {
        const held = keyboardHeldBy();
        if (held)
            return `${held} holds the keyboard`;
        const win = this._broughtForward.get(caller);
        if (!win)
            return 'no window was brought forward for this caller';
        if (global.display.focus_window !== win)
            return 'the window brought forward no longer has the focus';
        return null;
    }

    // Whether the overview was up (and is now hidden, or gave up trying).
    async _hideOverview() {
        if (!Main.overview.visible)
            return false;
        const hidden = signalWithin(Main.overview, 'hidden', () => !Main.overview.visible,
            OVERVIEW_HIDE_MS);
        Main.overview.hide();
        await hidden;
        return true;
    }

    // Looks only: brings nothing forward, remembers nothing.
    async FindWindowAsync([names], invocation) {
        try {
            if (!await this._admit(invocation))
                return;
            const bad = badNames(names);
            if (bad) {
                invocation.return_dbus_error(ERROR_BAD_REQUEST, bad);
                return;
            }
            invocation.return_value(new GLib.Variant('(u)', [ownerOfWindowCarrying(names)]));
        } catch (e) {
            invocation.return_dbus_error(ERROR_BAD_REQUEST, String(e));
        }
    }

    async ActivateAsync([names, pid, timeoutMs], invocation) {
        try {
            if (!await this._admit(invocation))
                return;
            const bad = badNames(names);
            if (bad) {
                invocation.return_dbus_error(ERROR_BAD_REQUEST, bad);
                return;
            }
            const caller = invocation.get_sender();
            this._rememberBroughtForward(caller, null);
            const ms = Math.min(timeoutMs, MAX_ACTIVATE_MS);
            const answer = (focused, detail) =>
                invocation.return_value(new GLib.Variant('(bs)', [focused, detail]));
            if (Main.sessionMode.isLocked || (Main.screenShield && Main.screenShield.locked)) {
                answer(false, 'the screen is locked');
                return;
            }
            const overviewWasShown = await this._hideOverview();
            const held = keyboardHeldBy();
            if (held) {
                answer(false, `${held} holds the keyboard`);
                return;
            }
            const [win] = windowsOfTarget(names, pid);
            if (!win) {
                answer(false, `no window of process ${pid} carries any of these names`);
                return;
            }
            this._rememberBroughtForward(caller, win);
            const time = global.display.get_current_time_roundtrip();
            // The window that had the focus when the overview opened keeps
            // it in name only: its client was told it lost the keyboard.
            // Taking the focus away and giving it back tells it again.
            if (overviewWasShown && global.display.focus_window === win)
                global.display.unset_input_focus(time);
            Main.activateWindow(win, time);
            const focused = await signalWithin(global.display, 'notify::focus-window',
                () => global.display.focus_window === win, ms);
            answer(focused, focused ? 'focused' : 'the window did not take the focus in time');
        } catch (e) {
            logError(e, 'mirvane-send helper: Activate');
            invocation.return_dbus_error(ERROR_BAD_REQUEST, String(e));
        }
    }

    _release(keyval) {
        const timer = this._held.get(keyval);
        if (timer === undefined)
            return;
        GLib.source_remove(timer);
        this._held.delete(keyval);
        this._keyboard.notify_keyval(GLib.get_monotonic_time(), keyval, Clutter.KeyState.RELEASED);
    }

    async KeyAsync([key, down], invocation) {
        try {
            if (!await this._admit(invocation))
                return;
            const keyval = KEYS.get(key);
            if (keyval === undefined) {
                invocation.return_dbus_error(ERROR_BAD_REQUEST, 'not one of the keys the sender uses');
                return;
            }
            const answer = (posted, detail) =>
                invocation.return_value(new GLib.Variant('(bs)', [posted, detail]));
            // Releases always go, so nothing stays held whatever holds the
            // keyboard now.
            if (!down) {
                this._release(keyval);
                answer(true, 'released');
                return;
            }
            const why = this._whyNoKeyFor(invocation.get_sender());
            if (why) {
                answer(false, why);
                return;
            }
            if (this._held.has(keyval))
                this._release(keyval);
            this._keyboard.notify_keyval(GLib.get_monotonic_time(), keyval, Clutter.KeyState.PRESSED);
            this._held.set(keyval, GLib.timeout_add(GLib.PRIORITY_DEFAULT, HOLD_LIMIT_MS, () => {
                this._held.delete(keyval);
                this._keyboard.notify_keyval(GLib.get_monotonic_time(), keyval,
                    Clutter.KeyState.RELEASED);
                return GLib.SOURCE_REMOVE;
            }));
            answer(true, 'pressed');
        } catch (e) {
            logError(e, 'mirvane-send helper: Key');
            invocation.return_dbus_error(ERROR_BAD_REQUEST, String(e));
        }
    }
}
