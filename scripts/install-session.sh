#!/usr/bin/env bash
# Installs the programs into a throw-away prefix (or, with --deb, builds the Debian package and
# unpacks it into a throw-away root) and starts the session of run-session.sh from the installed
# programs, their installed data and the installed data-server script: no program or data file of
# the build or source tree is used. Without a display it starts its own X server and checks that
# the viewer came up and showed the terrain (and, with --sim, the objects' shapes are installed
# ones); the screenshot is in the work folder it prints.
#
#   scripts/install-session.sh [--deb] [--keep] [--two] [--sim]
#
# --keep leaves the work folder (default: removed at the end unless the check failed).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

DEB=0
KEEP=0
SESSION_ARGS=()
for arg in "$@"; do
    case $arg in
    --deb) DEB=1 ;;
    --keep) KEEP=1 ;;
    --two | --sim) SESSION_ARGS+=("$arg") ;;
    *) echo "usage: $0 [--deb] [--keep] [--two] [--sim]" >&2; exit 2 ;;
    esac
done

say() { echo "install-session: $*"; }

scripts/setup.sh
gis_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIS_BUILD_TESTS=OFF -DGIS_BUILD_BENCH=OFF

WORK=$(mktemp -d "${TMPDIR:-/tmp}/gis-install.XXXXXX")
PREFIX=$(cmake -L -N build 2>/dev/null | awk -F= '/^CMAKE_INSTALL_PREFIX:/ {print $2}')
if [ "$DEB" = 1 ]; then
    cpack -G DEB --config build/CPackConfig.cmake -B "$WORK/package" >"$WORK/cpack.log" 2>&1 || {
        say "cpack failed (see $WORK/cpack.log)" >&2
        exit 1
    }
    DEBFILE=$(ls "$WORK"/package/*.deb)
    say "package $(basename "$DEBFILE"): depends on $(dpkg-deb -f "$DEBFILE" Depends)"
    dpkg-deb -x "$DEBFILE" "$WORK/root"
    INSTALLED="$WORK/root$PREFIX"
else
    cmake --install build --prefix "$WORK/prefix" >"$WORK/install.log"
    INSTALLED="$WORK/prefix"
fi
say "installed into $INSTALLED"

# Nothing of the build or source tree: the installed programs find their data beside them.
BIN="$INSTALLED/bin"
for program in vistrel mapcenter parlo mksample; do
    "$BIN/$program" --version >/dev/null
done
unset GIS_SHAPE_DIR GIS_FEATURE_DB

gis_ensure_display
status=0
GIS_SESSION_BIN="$BIN" GIS_SESSION_RUN="$WORK/run" \
    GIS_SESSION_DATA_SERVER="$INSTALLED/share/gisbrowser/data-server.sh" \
    scripts/run-session.sh "${SESSION_ARGS[@]}" </dev/null 2>&1 | tee "$WORK/session.log" || status=1
# The session reports a viewer that did not show the terrain, textures or lists in its output.
if grep -qE "did not|no viewer|not shown" "$WORK/session.log"; then
    status=1
fi
if [ ! -s "$WORK/run/session.png" ]; then
    status=1
fi
if [ "$status" = 0 ]; then
    cp "$WORK/run/session.png" "$ROOT/run/install-session.png" 2>/dev/null ||
        { mkdir -p "$ROOT/run" && cp "$WORK/run/session.png" "$ROOT/run/install-session.png"; }
    say "the session from the installed programs worked; screenshot: run/install-session.png"
    [ "$KEEP" = 1 ] && say "work folder kept: $WORK" || rm -rf "$WORK"
else
    say "the session from the installed programs failed; see $WORK (session.log, run/*.log)" >&2
fi
exit $status
