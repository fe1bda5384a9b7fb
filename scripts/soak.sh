#!/usr/bin/env bash
# Soak run: the full default bench at its highest rates, the manager connected
# with every tab open, for a chosen time. Prints the manager's CPU time and share,
# resident memory at the start, every minute and at the end, and frames received.
#
#     scripts/soak.sh [seconds] [port]        (default 1800 s, port 35990)
#
# The bench runs as its own process (pavex-sim), so the figures are the manager's.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
pavex_setup

seconds=${1:-1800}
port=${2:-35990}

cmake -S . -B build-soak -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVEX_BUILD_PERF=OFF >/dev/null
cmake --build build-soak --target pavex-sim pavex-soak -j"${PAVEX_JOBS:-$(nproc)}"

# Every kind of module at the fastest rate it offers, plus a bootloader so a
# flash tab is open too.
./build-soak/sim/pavex-sim --port "$port" --tick 1 \
    --module baro,rate=1000,mode=both \
    --module imu,rate=2000 \
    --module kv8,period=1 \
    --module current,rate=250 \
    --module leader --module mxu --module caniso --module c7 \
    --module caniso,serial=991,boot=oldd &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
sleep 1

QT_LOGGING_RULES=${QT_LOGGING_RULES:-"pavex.*.debug=false;qt.canbus*=false"} \
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ./build-soak/tests/faults/pavex-soak "$seconds" "$port"
