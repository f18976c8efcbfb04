#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Idempotent and non-interactive: only missing packages are installed.
#   install-deps.sh [GROUP...]   groups: daemon, sender, tests; none = all
# daemon: build and run zembrad-serial-midi (scripts/run-daemon.sh);
# sender: build mirvane-send; tests: everything scripts/test.sh needs beyond
# those two (test libraries, fuzzers, the headless desktops, packaging).
# Works on Debian 12 (bookworm) and 13 (trixie): where a package's name
# differs between the releases, the release in /etc/os-release picks it.
set -euo pipefail

release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case $release in
  bookworm)
    clang_runtime=libclang-rt-14-dev  # clang 14's libFuzzer and sanitizers
    qt_wayland=qtwayland5             # KWin 5.27's portal backend is a Qt 5 program
    plasma_dialogs=()
    jack_tools=()                     # jack_lsp, jack_connect, jack_midi_dump come with jackd2
    ;;
  *)  # trixie and later
    clang_runtime=libclang-rt-19-dev
    qt_wayland=qt6-wayland
    plasma_dialogs=(plasma-workspace)  # Plasma 6's portal draws its dialogs with its QML
    jack_tools=(jack-example-tools)    # jack_lsp, jack_connect, jack_midi_dump left jackd2
    ;;
esac

# npm, unless it is there already: a Node.js not from Debian brings its own
# and conflicts with Debian's package.
npm=()
command -v npm >/dev/null || npm=(npm)

daemon=(
  cmake ninja-build g++ pkg-config
  libasio-dev libasound2-dev libjack-jackd2-dev jackd2 libcurl4-openssl-dev
  nlohmann-json3-dev libutf8proc-dev "${jack_tools[@]}"
)
# On a PipeWire desktop the daemon reaches PipeWire through PipeWire's JACK
# library. Only where PipeWire is installed already: the package pulls in
# the PipeWire server, which would then start in every user's session.
if dpkg-query -W -f='${Status}' pipewire 2>/dev/null | grep -q 'install ok installed'; then
  daemon+=(pipewire-jack)
fi
sender=(
  cmake ninja-build g++ pkg-config
  libutf8proc-dev libatspi2.0-dev libx11-dev libxtst-dev libglib2.0-dev libdbus-1-dev
)
tests=(
  # tests and benchmarks
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  # fuzzers: clang with its libFuzzer and sanitizer runtimes; the format check
  clang "$clang_runtime" clang-format
  # headless test desktop and its fixtures
  xvfb dbus dbus-x11 at-spi2-core x11-utils openbox xclip
  python3 python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 chromium
  # a real terminal for the virtual device's screen (examples/virtual-device.py)
  tmux
  # the chat application's composer page: npm ci and esbuild from the npm registry
  nodejs "${npm[@]}"
  # the headless GNOME Wayland desktop: compositor, desktop portal, clipboard tools
  mutter xwayland xdg-desktop-portal xdg-desktop-portal-gnome wl-clipboard libglib2.0-bin
  # the virtual machine tests on Debian's own kernel (fetched by
  # tests/vm/prepare-kernel.sh, never installed; udev likewise by
  # prepare-udev.sh)
  qemu-system-x86 busybox-static kmod xz-utils zstd
  # the same desktop with GNOME Shell, which runs the sender's extension
  gnome-shell gjs
  # the headless Plasma Wayland desktop: KWin, the portal's KDE backend and the Qt
  # Wayland platform it needs to start
  kwin-wayland xdg-desktop-portal-kde "$qt_wayland"
  # its plugins (Plasma 6's portal lends no keyboard without KWin's screencast one)
  kwin-common "${plasma_dialogs[@]}"
  # a headless PipeWire desktop: the server, its session manager, its JACK
  # library (and pw-jack)
  pipewire wireplumber pipewire-jack
  # packaging: .deb dependencies, man page checks, the pristine-root test
  # (curl asks the mirror first)
  dpkg-dev groff-base debootstrap curl
  # what the scripts call that a minimal root lacks: ip (the Debian 13 lane's
  # private loopback), ps (the desktop helpers)
  iproute2 procps
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(daemon sender tests)
packages=()
for group in "${groups[@]}"; do
  case $group in
    daemon) packages+=("${daemon[@]}") ;;
    sender) packages+=("${sender[@]}") ;;
    tests) packages+=("${daemon[@]}" "${sender[@]}" "${tests[@]}") ;;
    *)
      echo "install-deps.sh: unknown group '$group' (daemon, sender, tests)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
