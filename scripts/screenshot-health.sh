#!/usr/bin/env bash
# Takes docs/bus-health.png: the bus health view of the manager on the simulated
# bench under a virtual X server (Xvfb), with a flood on 0x5A0 and an error burst
# injected a few seconds in. Uses the default bus port 127.0.0.1:35468, so stop any
# other bench first. Builds in build-shot.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
. scripts/screenshot-lib.sh
pavex_setup xvfb xdotool x11-apps imagemagick

cmake -S . -B build-shot -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVEX_BUILD_TESTS=OFF -DPAVEX_BUILD_PERF=OFF >/dev/null
cmake --build build-shot --target pavex-manager pavex-sim >/dev/null

shot_start :94 build-shot --module baro,serial=1201,mode=pressure,rate=250 --module imu,serial=2301 \
    --flood 0x5A0:1500 --error-burst 30@6
sleep 1
xdotool mousemove 200 868 click 1  # the status bar
sleep 7                            # the burst, then its states in the timeline

view=$(xdotool search --name "Bus health" 2>/dev/null | head -n 1 || true)
[ -n "$view" ] || { echo "the health view did not open" >&2; exit 1; }
mkdir -p docs
xwd -id "$view" -silent | convert xwd:- docs/bus-health.png
echo "wrote docs/bus-health.png"
