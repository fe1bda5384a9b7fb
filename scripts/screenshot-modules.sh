#!/usr/bin/env bash
# Takes docs/module-list.png: the module list on the PCAN Control tab of the manager
# on the default simulated bench, under a virtual X server (Xvfb). The firmware
# prompts of the headless modules are answered No (Escape) and the converter's
# settings dialog is closed, as a technician would. Uses the default bus port
# 127.0.0.1:35468, so stop any other bench first. Builds in build-shot, or only the
# two programs in the build folder PAVEX_SHOT_BUILD names (already configured).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
. scripts/screenshot-lib.sh
pavex_setup xvfb xdotool x11-apps imagemagick

build=${PAVEX_SHOT_BUILD:-build-shot}
if [ -z "${PAVEX_SHOT_BUILD:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVEX_BUILD_TESTS=OFF \
        -DPAVEX_BUILD_PERF=OFF >/dev/null
fi
cmake --build "$build" --target pavex-manager pavex-sim >/dev/null

shot_start :95 "$build"
# Four prompts (leader light, converter, CAN isolation device, C7 adapter), each
# answered No, then the converter's settings dialog, closed.
for _ in $(seq 8); do
    sleep 0.7
    xdotool key Escape
done
sleep 1
xdotool mousemove 50 45 click 1    # the PCAN Control tab
sleep 5                            # the current board's settings read, a few refreshes
shot_take docs/module-list.png 1280 880
