#!/usr/bin/env bash
# Configures and builds the fuzzers (clang, libFuzzer, ASan+UBSan) in
# build/fuzz; only the fuzz targets are built there.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEMBRAD_FUZZ=ON -DZEMBRAD_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target fuzzers
