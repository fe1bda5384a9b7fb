#!/usr/bin/env bash
# Runs one fuzz target for a chosen time on its seed corpus:
#
#     fuzz/run.sh <target> <seconds> [extra libFuzzer options]
#     fuzz/run.sh all <seconds>          # every target in turn
#
# Targets: fuzz_package fuzz_routing fuzz_flashpanel fuzz_currentboard.
# New inputs go to build-fuzz/corpus/<target> (the seeds in fuzz/corpus stay as
# they are); a crashing input is saved as build-fuzz/artifacts/<target>/crash-*.
# Exits non-zero when the fuzzer finds anything (a crash, a sanitizer report, an
# input running over 25 s). Build first with fuzz/build.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
targets="fuzz_package fuzz_routing fuzz_flashpanel fuzz_currentboard fuzz_tracefile fuzz_replayfile"
if [ $# -lt 2 ]; then
    echo "usage: $0 <target|all> <seconds> [libFuzzer options]" >&2
    echo "targets: $targets" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2

if [ "$target" = all ]; then
    status=0
    for t in $targets; do
        "$0" "$t" "$seconds" "$@" || status=1
    done
    exit $status
fi

binary="$root/build-fuzz/fuzz/$target"
[ -x "$binary" ] || { echo "no $binary: run fuzz/build.sh first" >&2; exit 2; }
work="$root/build-fuzz/corpus/$target"
artifacts="$root/build-fuzz/artifacts/$target"
mkdir -p "$work" "$artifacts"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
echo "== $target for ${seconds}s"
"$binary" "$work" "$root/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$@"
