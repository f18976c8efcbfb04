#!/bin/sh
# Sends text to the chat application, for binding to a hotkey.
#
#   mirvane-hotkey.sh [--handoff]        the PRIMARY selection is the prompt
#   mirvane-hotkey.sh [--handoff] -      standard input is the prompt
#
# The prompt is never taken from the command line: every local user can read
# every process's arguments (ps, /proc/PID/cmdline) for as long as it runs,
# so a prompt given there would be shown to all of them. Pipe it in instead
# (`printf '%s' "$text" | mirvane-hotkey.sh -`), or select it with the mouse.
#
# The prompt goes on the clipboard, mirvane-send pastes it into the chat's
# composer and sends it, and the result word comes back as a desktop
# notification (notify-send, from libnotify-bin), or on stderr without one.
# --handoff starts a new chat first. The last word also stays in
# $XDG_STATE_HOME/mirvane-send.result (~/.local/state by default) for a
# later look.
#
# Example binding (GNOME: Settings > Keyboard > Custom Shortcuts):
#   command  /usr/share/doc/zembrad/examples/mirvane-hotkey.sh --handoff
# Needs xclip. Exit code: mirvane-send's, 7 when there is nothing to send,
# 64 for any other argument (nothing is sent).

usage() {
    echo "usage: mirvane-hotkey.sh [--handoff] [-]" >&2
    echo "  the prompt comes from standard input (-) or the PRIMARY selection, never from" >&2
    echo "  the command line: other users can read every process's arguments" >&2
    exit 64
}

handoff=
from_input=
for argument in "$@"; do
    case "$argument" in
        --handoff) handoff=--handoff ;;
        -) from_input=1 ;;
        *) usage ;;
    esac
done

tell() { # urgency, message
    if command -v notify-send >/dev/null 2>&1; then
        notify-send --app-name=mirvane --urgency="$1" "Chat" "$2"
    else
        echo "mirvane: $2" >&2
    fi
}

if [ -n "$from_input" ]; then
    # Straight from standard input to the clipboard: the text is in no
    # process's arguments and in no variable; an empty input ends in NO_PROMPT.
    xclip -selection clipboard -in
else
    prompt=$(xclip -selection primary -out 2>/dev/null)
    if [ -z "$prompt" ]; then
        tell normal "Nothing selected to send."
        exit 7
    fi
    # printf is the shell's own: the text is in no process's arguments.
    printf '%s' "$prompt" | xclip -selection clipboard -in
fi

word=$(mirvane-send $handoff)
code=$?

case "$word" in
    OK)                tell low "Sent." ;;
    OK_DRAFT_APPENDED) tell low "Sent after your draft." ;;
    NOT_TRUSTED)       tell critical "No accessibility bus: is this a desktop session?" ;;
    NO_CHERRY)         tell critical "The chat application is not running." ;;
    NO_INPUT)          tell critical "The chat's message box was not found (start the app with ACCESSIBILITY_ENABLED=1)." ;;
    NO_PROMPT)         tell normal "Nothing to send: the clipboard is empty." ;;
    PASTE_FAIL)        tell critical "The text did not arrive in the message box; it is still on the clipboard." ;;
    NO_EVENTS)         tell critical "Could not type into the chat application; it is still on the clipboard." ;;
    *)                 tell critical "mirvane-send failed (${word:-no answer}, exit code $code)." ;;
esac
exit "$code"
