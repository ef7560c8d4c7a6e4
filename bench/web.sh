#!/usr/bin/env bash
# The conversion in the web page against the command line, on the dense
# 16-track benchmark input (x1, or --scale F):
#
#   bash bench/web.sh [--scale F] [--runs N]
#
# Needs what .ci/web installs (emscripten, chromium, chromium-driver,
# python3-selenium). Builds the release preset and the wasm preset, writes the
# inputs into build/bench/, then converts dense16-1.mid N times in the page
# (served on 127.0.0.1, headless Chromium) and N times with build/release/mmlscribe,
# and prints the best of each: the page's time is the module's conversion from
# the file's bytes to the MML bytes, and, apart, until the text is in the text area;
# the command line's is the whole process, reading and writing the files.
# Then the page converts the large file of the browser test once, and shows
# a file of 2,000 tracks and prepares a million notes to play N times each
# (with the default switches and with /M), and shows the list of the same
# file's game scrolls (/Gmabinogi) N times: the main thread's longest stand.
# The large file is converted in a fresh renderer, as the browser test does,
# so that its memory is not that of the rounds before it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scale=1
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "web.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release --target mmlscribe makebench >/dev/null
cmake --workflow --preset wasm >/dev/null
dir=$root/build/bench
mkdir -p "$dir"
rm -f "$dir"/*.mid "$dir"/*.mml
build/release/bench/makebench --scale "$scale" "$dir" >/dev/null
# Only the one input is needed.
find "$dir" -name '*.mid' ! -name dense16-1.mid -delete
# And the large file of the browser test (30 MB, 52 MB of MML): its first
# text, the main thread's longest stand and the renderer's peak.
large=$root/build/bench-web-large
rm -rf "$large" && mkdir -p "$large"
build/release/bench/makebench --scale 1.85 --only dense16 "$large" >/dev/null
many=$root/build/bench-web-many
rm -rf "$many" && mkdir -p "$many"
build/release/bench/makebench --only manytracks "$many" >/dev/null
/usr/bin/python3 tests/web/pagetest.py --tool build/release/mmlscribe --bench "$dir/dense16-1.mid" --rounds "$runs" \
  --large "$large/dense16-4.mid" --manytracks "$many/manytracks-1.mid"
rm -f "$dir/dense16-1.mid"
rm -rf "$large" "$many"
