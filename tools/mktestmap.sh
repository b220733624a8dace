#!/usr/bin/env bash
# Writes the small test map (XPM, 240 x 200 pixels: 12 x 10 cells of 20 pixels) to $1 or stdout:
# land in two greens, a lake and a river in blue, so that the grid and selection stand out.
set -euo pipefail
out=${1:-/dev/stdout}
awk 'BEGIN {
    w = 240; h = 200
    print "/* XPM */"
    print "static char *testmap[] = {"
    printf "\"%d %d 4 1\",\n", w, h
    print "\"g c #4f8f3f\","
    print "\"h c #6faf4f\","
    print "\"w c #3f6fbf\","
    print "\"s c #c8c090\","
    for (y = 0; y < h; y++) {
        row = ""
        for (x = 0; x < w; x++) {
            dx = x - 150; dy = y - 70
            river = (x - 40 - y / 2) ^ 2 < 16
            if (dx * dx / 1600 + dy * dy / 900 < 1) c = "w"
            else if (dx * dx / 1600 + dy * dy / 900 < 1.3) c = "s"
            else if (river) c = "w"
            else if (int(x / 37 + y / 23) % 2) c = "g"
            else c = "h"
            row = row c
        }
        printf "\"%s\"%s\n", row, (y < h - 1 ? "," : "")
    }
    print "};"
}' >"$out"
