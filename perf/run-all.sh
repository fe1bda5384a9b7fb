#!/bin/sh
# Builds the benchmarks in Release (build-perf) and runs each; they print figures
# and ratios against the targets, none passes or fails.
#   perf/run-all.sh            full durations: 60 s receive, 10 min memory
#   perf/run-all.sh --quick    10 s receive, 2 min memory (checkpoint at 30 s),
#                              20 s of bus time replayed for routing (120 s in full),
#                              3 start-ups (5 in full), 10 s receive with coarse
#                              waits (30 s in full)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PAVEX_PERF_BUILD:-$root/build-perf}" # another build folder: PAVEX_PERF_BUILD=...
receive=60; memory=600; checkpoint=60; routing=120; startups=5; coarse=30
if [ "$1" = "--quick" ]; then receive=10; memory=120; checkpoint=30; routing=20; startups=3; coarse=10; fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_plots bench_panel_plots bench_routing bench_flash bench_flash_batch bench_busmonitor bench_receive bench_memory bench_startup

export QT_QPA_PLATFORM=offscreen
export QT_LOGGING_RULES="pavex.*.debug=false;qt.canbus.*=false"
filter() { grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR -e "declined:" || true; }

echo "== plots =="
"$build/perf/vlp/bench_plots" 2>&1 | filter
echo "== panel plots =="
"$build/perf/panels/bench_panel_plots" 2>&1 | filter
echo "== routing =="
"$build/perf/app/bench_routing" --seconds "$routing" 2>&1 | filter
echo "== flash =="
"$build/perf/firmware/bench_flash" 2>&1 | filter
echo "== flash, the bus worker's timed waits as coarse as a Windows timer's =="
"$build/perf/firmware/bench_flash" --coarse-wait 2>&1 | filter
echo "== flash batch =="
"$build/perf/firmware/bench_flash_batch" 2>&1 | filter
echo "== bus figures =="
"$build/perf/bus/bench_busmonitor" 2>&1 | filter
echo "== start-up =="
"$build/perf/app/bench_startup" --runs "$startups" 2>&1 | filter
echo "== receive =="
"$build/perf/bus/bench_receive" --seconds "$receive" 2>&1 | filter
echo "== receive, the bus worker's timed waits as coarse as a Windows timer's =="
"$build/perf/bus/bench_receive" --seconds "$coarse" --coarse-wait 2>&1 | filter
echo "== memory =="
"$build/perf/bus/bench_memory" --seconds "$memory" --checkpoint "$checkpoint" 2>&1 | filter
