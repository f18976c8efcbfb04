#!/usr/bin/env bash
# The headless GNOME Wayland test desktop with GNOME Shell as its compositor
# and the sender's shell extension enabled (see test-desktop-wayland.sh).
#
#   MIRVANE_SHELL_EXTENSION=FOLDER test-desktop-gnome.sh start|stop DIR
MIRVANE_TEST_SHELL=gnome-shell exec "$(dirname "$0")/test-desktop-wayland.sh" "$@"
