#!/usr/bin/env bash
# Takes docs/screenshot.png: the manager on the simulated bench under a virtual X
# server (Xvfb), after Refresh and Initialize, showing the pressure module's tab.
# Uses the default bus port 127.0.0.1:35468, so stop any other bench first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
pavex_setup xvfb xdotool x11-apps imagemagick

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVEX_BUILD_TESTS=OFF -DPAVEX_BUILD_PERF=OFF >/dev/null
cmake --build build --target pavex-manager pavex-sim >/dev/null

display=:93
Xvfb "$display" -screen 0 1300x900x24 >/dev/null 2>&1 &
pids=($!)
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
export DISPLAY="$display"
sleep 1

./build/sim/pavex-sim --module kv8,serial=3401,mode=celsius --module imu,serial=2301 \
    --module current,serial=4501 --module baro,serial=1201,mode=pressure,rate=250 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
./build/pavex-manager >/dev/null 2>&1 &
pids+=($!)

window=""
for _ in $(seq 50); do
    window=$(xdotool search --name "Pavex Manager" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
# Click at the window's first size (815 x 633), then make it larger.
xdotool windowmove "$window" 0 0
sleep 0.5
xdotool mousemove 410 91 click 1   # Refresh
sleep 0.5
xdotool mousemove 133 122 click 1  # Initialize
sleep 1
xdotool windowsize "$window" 1280 880
sleep 8                             # discovery, then a few seconds of live data

mkdir -p docs
xwd -root -silent | convert xwd:- -crop 1280x880+0+0 +repage docs/screenshot.png
echo "wrote docs/screenshot.png"
