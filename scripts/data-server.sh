#!/usr/bin/env bash
# Serves a data root over HTTP/1.0 on 127.0.0.1 with lighttpd, as a plain process.
#
#   data-server.sh start ROOT PORT [RUNDIR]   start in the background once it answers; prints
#                                             the server's pid (also in RUNDIR/pid)
#   data-server.sh run ROOT PORT [RUNDIR]     run in the foreground (this process becomes lighttpd)
#   data-server.sh stop RUNDIR                stop the server started with that run directory
#
# Files under ROOT are served as they are; executables under ROOT/cgi-bin/ run as CGI programs
# (the feature query service). The configuration, the pid file and the access log (one line per
# request, "METHOD PATH STATUS"; lighttpd writes it out about once a second and when it stops)
# live in RUNDIR, a fresh temporary directory when none is given.
# GIS_DATA_SERVER_KBPS, when set, limits the whole server to that many kilobytes per second (a
# slow data server for the benchmarks).
set -euo pipefail

usage() {
    echo "usage: $0 start|run ROOT PORT [RUNDIR] | stop RUNDIR" >&2
    exit 2
}

# Sets root, port and run from the arguments and writes run/lighttpd.conf.
configure() {
    [ $# -ge 2 ] || usage
    root=$(cd "$1" && pwd)
    port=$2
    run=${3:-$(mktemp -d "${TMPDIR:-/tmp}/gis-data-server.XXXXXX")}
    mkdir -p "$run"
    run=$(cd "$run" && pwd)
    case $port in '' | *[!0-9]*) usage ;; esac

    # Our fetcher ends request lines with bare line feeds; lighttpd refuses them unless the
    # strict header parsing is switched off.
    cat >"$run/lighttpd.conf" <<CONF
server.modules = ( "mod_access", "mod_cgi", "mod_accesslog" )
server.document-root = "$root"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$run/pid"
server.errorlog = "$run/error.log"
server.http-parseopts = ( "header-strict" => "disable" )
server.max-keep-alive-requests = 0
mimetype.assign = ( "" => "application/octet-stream" )
accesslog.filename = "$run/access.log"
accesslog.format = "%m %U %s"
\$HTTP["url"] =~ "^/cgi-bin/" {
    cgi.assign = ( "" => "" )
}
CONF
    case ${GIS_DATA_SERVER_KBPS:-} in
    '') ;;
    *[!0-9]*) usage ;;
    *) echo "server.kbytes-per-second = $GIS_DATA_SERVER_KBPS" >>"$run/lighttpd.conf" ;;
    esac
    rm -f "$run/pid"
}

run_foreground() {
    configure "$@"
    echo "$$" >"$run/pid"
    exec lighttpd -D -f "$run/lighttpd.conf"
}

start() {
    configure "$@"
    lighttpd -D -f "$run/lighttpd.conf" >"$run/stdout.log" 2>&1 </dev/null &
    local pid=$!
    echo "$pid" >"$run/pid"
    # Ready when the port answers; give up when the server has died.
    for _ in $(seq 1 100); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "data-server: lighttpd failed to start (see $run/error.log, $run/stdout.log)" >&2
            cat "$run/stdout.log" "$run/error.log" >&2 2>/dev/null || true
            exit 1
        fi
        if curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null; then
            echo "$pid"
            return 0
        fi
        sleep 0.05
    done
    echo "data-server: no answer on port $port" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
}

stop() {
    [ $# -ge 1 ] || usage
    local pidfile=$1/pid
    [ -f "$pidfile" ] || exit 0
    local pid
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    # Gone, or a zombie that nobody has reaped yet: either way it serves no more.
    for _ in $(seq 1 100); do
        case $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) in '' | Z | X) break ;; esac
        sleep 0.05
    done
    rm -f "$pidfile"
}

cmd=${1:-}
shift || true
case $cmd in
start) start "$@" ;;
run) run_foreground "$@" ;;
stop) stop "$@" ;;
*) usage ;;
esac
