# Shared by run.sh and test.sh: set-up, build and a private X server when there is no display.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Configures and builds into the given directory (incrementally when already built).
gis_build() {
    local dir=$1
    shift
    # Configure every time: folders appear as subsystems arrive, and the root list
    # only picks them up at configure time.
    cmake -S "$ROOT" -B "$ROOT/$dir" "$@" >/dev/null
    cmake --build "$ROOT/$dir" -j"$(nproc)"
}

# Starts a private Xvfb on a free display and sets GIS_STARTED_DISPLAY to its name (":N");
# the server is stopped when the shell exits.
GIS_STARTED_DISPLAY=""
gis_start_xvfb() {
    local n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
        n=$((n + 1))
    done
    # -noreset: without it the server resets whenever its last client leaves, and a client
    # connecting at that moment (tests run in parallel) is refused.
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset +extension GLX >/tmp/gis-xvfb-$n.log 2>&1 &
    GIS_CLEANUP_PIDS+=($!)
    gis_cleanup_on_exit
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
    done
    if [ ! -e "/tmp/.X11-unix/X$n" ]; then
        echo "could not start Xvfb (see /tmp/gis-xvfb-$n.log)" >&2
        return 1
    fi
    GIS_STARTED_DISPLAY=":$n"
}

# Starts Xvfb when DISPLAY is unset and exports DISPLAY for it.
gis_ensure_display() {
    if [ -n "${DISPLAY:-}" ]; then
        return 0
    fi
    gis_start_xvfb
    export DISPLAY=$GIS_STARTED_DISPLAY
    GIS_HEADLESS=1
}

GIS_CLEANUP_PIDS=()
# Stops what this shell started when it exits, also when it is interrupted or terminated.
gis_cleanup_on_exit() {
    trap gis_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
gis_cleanup() {
    local p
    for p in "${GIS_CLEANUP_PIDS[@]}"; do
        kill "$p" 2>/dev/null || true
    done
}

# Saves the whole screen as PNG.
gis_screenshot() {
    xwd -root -silent -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmtopng >"$1" 2>/dev/null
}
