#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz with clang, libFuzzer, ASan and UBSan.
# Installs missing Debian packages first (as root), or prints the apt-get line.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
pavex_setup clang libclang-rt-14-dev

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPAVEX_FUZZ=ON -DPAVEX_WERROR=ON -DPAVEX_BUILD_TESTS=OFF -DPAVEX_BUILD_PERF=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j"${PAVEX_JOBS:-$(nproc)}"
