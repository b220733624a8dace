#!/usr/bin/env bash
# Started by mapcenter in place of vistrel (GIS_VIEWER_PATH) during soak runs: FD ID MODE [URL].
# A viewer whose ID is in SOAK_VISTREL_IDS is the real vistrel, tracing every message to
# SOAK_DIR/trace-PID.txt (the soak counts what it received from there); the others are the
# soak_viewer stand-ins. Either way the viewer keeps this process's pid and parent.
id=${2:-}
for wanted in ${SOAK_VISTREL_IDS:-}; do
    if [ "$wanted" = "$id" ]; then
        printf 'pid=%d ppid=%d id=%s mode=%s kind=vistrel driver=0\n' $$ "$PPID" "$id" \
            "${3:0:1}" >"$SOAK_DIR/viewer-$$.txt"
        cache=$SOAK_DIR/vistrel-cache-$$
        mkdir -p "$cache"
        # Small, in the lower right corner: never over the control centres' buttons, which the
        # soak clicks.
        echo 'vistrel.geometry: 200x150-0-0' >"$SOAK_DIR/vistrel.resources"
        GIS_TRACE=1 GIS_CACHE_DIR=$cache XENVIRONMENT=$SOAK_DIR/vistrel.resources exec -a vistrel "$SOAK_BIN/vistrel" "$@" 2>"$SOAK_DIR/trace-$$.txt"
    fi
done
exec "$SOAK_BIN/soak_viewer" "$@"
