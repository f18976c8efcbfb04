#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what the checked-in
# .clang-format makes of it, naming each such file and the command that
# mends it. The tree is formatted by clang-format 14 (Debian 12's); later
# versions lay out a few constructs differently, so with another version
# the check says so and passes (the Debian 12 run of scripts/test.sh, as in
# CI, is the one that holds the line).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || {
  echo "check-format: clang-format is not installed (scripts/install-deps.sh tests)" >&2
  exit 1
}
version=$(clang-format --version | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -n 1)
if [ "${version%%.*}" != 14 ]; then
  echo "check-format: clang-format $version is not 14, which formats the tree; not checked"
  exit 0
fi
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t differing < <(clang-format --dry-run "${sources[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ "${#differing[@]}" -gt 0 ]; then
  printf 'check-format: differs from .clang-format: %s\n' "${differing[@]}" >&2
  echo "check-format: mend with: clang-format -i ${differing[*]}" >&2
  exit 1
fi
echo "check-format: all ${#sources[@]} C++ files are formatted"
