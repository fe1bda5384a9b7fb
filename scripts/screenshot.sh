#!/usr/bin/env bash
# Takes docs/screenshot.png: the manager on the simulated bench under a virtual X
# server (Xvfb), after Refresh and Initialize, showing the pressure module's tab.
# Uses the default bus port 127.0.0.1:35468, so stop any other bench first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
. scripts/screenshot-lib.sh
pavex_setup xvfb xdotool x11-apps imagemagick

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVEX_BUILD_TESTS=OFF -DPAVEX_BUILD_PERF=OFF >/dev/null
cmake --build build --target pavex-manager pavex-sim >/dev/null

shot_start :93 build --module kv8,serial=3401,mode=celsius --module imu,serial=2301 \
    --module current,serial=4501 --module baro,serial=1201,mode=pressure,rate=250
sleep 8                             # discovery, then a few seconds of live data
shot_take docs/screenshot.png 1280 880
