# Shared by the screenshot scripts: a virtual X server, the manager on the simulated
# bench, and the clicks that connect it. Sourced, not executed.

# shot_start DISPLAY BUILD_DIR SIM_ARGS...: starts Xvfb, the bench (with SIM_ARGS) and
# the manager from BUILD_DIR, moves the window to the corner, presses Refresh and
# Initialize, and makes the window 1280 x 880. Sets $window; stops everything on exit.
shot_start() {
    local display=$1 build=$2
    shift 2
    Xvfb "$display" -screen 0 1300x900x24 >/dev/null 2>&1 &
    shot_pids=($!)
    trap 'kill "${shot_pids[@]}" 2>/dev/null || true' EXIT
    export DISPLAY="$display"
    sleep 1

    "$build/sim/pavex-sim" "$@" >/dev/null 2>&1 &
    shot_pids+=($!)
    sleep 0.5
    "$build/pavex-manager" >/dev/null 2>&1 &
    shot_pids+=($!)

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
}

# shot_take FILE WIDTH HEIGHT: the screen's top-left WIDTH x HEIGHT as a PNG.
shot_take() {
    mkdir -p "$(dirname "$1")"
    xwd -root -silent | convert xwd:- -crop "${2}x${3}+0+0" +repage "$1"
    echo "wrote $1"
}
