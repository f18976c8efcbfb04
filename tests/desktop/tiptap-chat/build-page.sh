#!/usr/bin/env bash
# Builds the chat application's composer page and its stand-in executable
# for the end-to-end tests, outside the source tree:
#
#   build-page.sh PAGE_DIR STAND_IN_DIR   the page (index.html and the bundled
#                                         composer.js) in PAGE_DIR, the pinned
#                                         packages installed there by npm ci;
#                                         Chromium as STAND_IN_DIR/CherryStudio
#   build-page.sh --fetch PAGE_DIR        npm ci only: fills npm's cache where
#                                         the network is, for builds without
#
# npm ci runs again only when the lockfile changed; it prefers npm's cache,
# so a build after the first needs no network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fetch_only=0
if [ "${1:-}" = --fetch ]; then fetch_only=1; shift; fi
page=${1:?usage: build-page.sh [--fetch] PAGE_DIR [STAND_IN_DIR]}
stand_in=${2:-}
[ $fetch_only = 1 ] || [ -n "$stand_in" ] || { echo "usage: build-page.sh PAGE_DIR STAND_IN_DIR" >&2; exit 2; }

for tool in node npm; do
  command -v "$tool" >/dev/null || {
    echo "build-page.sh: $tool is not installed: run scripts/install-deps.sh tests" >&2
    exit 1
  }
done

mkdir -p "$page"
cp "$here/package.json" "$here/package-lock.json" "$page/"
stamp="$page/node_modules/.installed-from"
lock_sum=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ]; then
  log="$page/npm-ci.log"
  if ! (cd "$page" && npm ci --prefer-offline --no-audit --no-fund --fetch-retries=1 \
          --loglevel=error) >"$log" 2>&1; then
    cat "$log" >&2
    echo "build-page.sh: npm ci could not install the pinned TipTap packages: the npm registry" \
         "is out of reach and npm's cache ($(npm config get cache)) lacks some of them" \
         "(run it once where the registry is reachable)" >&2
    exit 1
  fi
  echo "$lock_sum" >"$stamp"
fi
[ $fetch_only = 0 ] || exit 0

# The source beside the installed packages, which it imports.
mkdir -p "$page/src"
cp "$here/index.html" "$page/"
cp "$here/composer.js" "$page/src/"
(cd "$page" && ./node_modules/.bin/esbuild src/composer.js --bundle --format=iife \
   --target=es2020 --log-level=warning --outfile=composer.js)

# The application's executable name: Chromium's own binary under the name
# CherryStudio (a hard link, else a copy: /proc/PID/exe and the process
# name both show it), beside links to the files Chromium loads from its
# own folder.
chromium_dir=/usr/lib/chromium
[ -x "$chromium_dir/chromium" ] || { echo "build-page.sh: no $chromium_dir/chromium" >&2; exit 1; }
mkdir -p "$stand_in"
if ! [ "$stand_in/CherryStudio" -ef "$chromium_dir/chromium" ]; then
  # Under another name first: a Chromium still running keeps its file.
  next="$stand_in/.CherryStudio.$$"
  ln -f "$chromium_dir/chromium" "$next" 2>/dev/null || cp "$chromium_dir/chromium" "$next"
  mv -f "$next" "$stand_in/CherryStudio"
fi
for file in "$chromium_dir"/*; do
  [ "$(basename "$file")" = chromium ] || ln -sfn "$file" "$stand_in/"
done
