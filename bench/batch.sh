#!/usr/bin/env bash
# Benchmark of batch mode (/B): many files in one run against one run per file.
#
#   bash bench/batch.sh [--files N] [--small N] [--runs R] [--build DIR]
#
# Writes a generated set of N MIDI files (default 2000) into build/bench/batch/
# (sizes from a few hundred bytes to a few hundred KB, one in fifty large
# enough for threads), then converts the whole set, R times each (default 3),
# in three ways, in turns:
#
#   batch        mmlscribe /B folder                     one process
#   xargs -P     find | xargs -0 -n 1 -P <processors> mmlscribe   a process a file, every processor
#   sequential   for f in ...; do mmlscribe "$f"; done   a process a file, one after another
#
# and prints a Markdown row per way: the best wall time, and the ratio of the
# xargs form's time to the batch run's (the target: at least 1.5).
#
# Then the scale: sets of 1,000 and of --small files (default 100,000) of a few
# hundred bytes each, each converted by one batch run with its standard error
# into a file; the peak resident set size of each (/usr/bin/time -v), and their
# ratio (the target: at most 1.10, memory bounded by the workers in flight, not
# by the number of files).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
files=2000
small=100000
runs=3
build=$root/build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$(realpath "$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "batch.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
[ -x "$build/mmlscribe" ] || cmake --workflow --preset release >/dev/null
exe=$build/mmlscribe
processors=$(nproc)
work=$root/build/bench/batch
rm -rf "$work"
mkdir -p "$work"

# count files under folder: the first one in fifty large, the rest small to
# medium, every one of its own notes.
generate() {
  python3 - "$1" "$2" "$3" <<'EOF'
import os, random, struct, sys
folder, count, most = sys.argv[1], int(sys.argv[2]), sys.argv[3]
random.seed(count)
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))
def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events
for i in range(count):
    if most == "small":
        notes = random.randint(20, 60)
    elif i % 50 == 0:
        notes = random.randint(100000, 200000)
    else:
        notes = random.randint(50, 8000)
    chunks = [track(b"\x00\xFF\x51\x03\x07\xA1\x20\x00\xFF\x2F\x00")]
    voices = 1 if notes < 100 else 4
    for v in range(voices):
        ev = bytearray()
        for n in range(notes // voices):
            pitch = random.randint(36, 96)
            ev += vlq(random.choice((0, 120, 240))) + bytes((0x90 | v, pitch, 100))
            ev += vlq(random.choice((60, 120, 240, 480))) + bytes((0x80 | v, pitch, 64))
        ev += b"\x00\xFF\x2F\x00"
        chunks.append(track(bytes(ev)))
    head = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), 480)
    sub = os.path.join(folder, f"part{i // 500:03d}")
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, f"song{i:06d}.mid"), "wb") as f:
        f.write(head + b"".join(chunks))
EOF
}

now() { date +%s.%N; }
best() { # the smallest of the numbers given
  printf '%s\n' "$@" | sort -g | head -1
}

generate "$work/set" "$files" mixed
bytes=$(du -sb "$work/set" | cut -f1)
echo "batch.sh: $files files, $bytes bytes, $processors processors"

declare -a tbatch txargs tloop
for ((r = 0; r < runs; r++)); do
  find "$work/set" -name '*.mml' -delete
  t0=$(now); "$exe" /B "$work/set" 2>"$work/batch.tsv" || true; t1=$(now)
  tbatch+=("$(echo "$t1 - $t0" | bc)")
  find "$work/set" -name '*.mml' -delete
  t0=$(now); find "$work/set" -name '*.mid' -print0 | xargs -0 -n 1 -P "$processors" "$exe" || true; t1=$(now)
  txargs+=("$(echo "$t1 - $t0" | bc)")
  find "$work/set" -name '*.mml' -delete
  t0=$(now)
  while IFS= read -r -d '' f; do "$exe" "$f" || true; done < <(find "$work/set" -name '*.mid' -print0)
  t1=$(now)
  tloop+=("$(echo "$t1 - $t0" | bc)")
done
b=$(best "${tbatch[@]}")
x=$(best "${txargs[@]}")
l=$(best "${tloop[@]}")
echo
echo "| way | wall time (best of $runs) | vs batch |"
echo "|---|---|---|"
printf '| batch (/B) | %.3f s | 1.00 |\n' "$b"
printf '| xargs -P %s | %.3f s | %.2f |\n' "$processors" "$x" "$(echo "$x / $b" | bc -l)"
printf '| sequential loop | %.3f s | %.2f |\n' "$l" "$(echo "$l / $b" | bc -l)"
speedup=$(echo "$x / $b" | bc -l)
rm -rf "$work/set"

peak() { # folder: peak RSS in KiB of one batch run over it
  /usr/bin/time -v "$exe" /B "$1" 2>"$work/peak.log" >/dev/null || true
  grep 'Maximum resident set size' "$work/peak.log" | awk '{print $NF}'
}
generate "$work/thousand" 1000 small
generate "$work/many" "$small" small
p1=$(peak "$work/thousand")
p2=$(peak "$work/many")
echo
echo "| small files | peak memory |"
echo "|---|---|"
echo "| 1000 | $p1 KiB |"
echo "| $small | $p2 KiB |"
ratio=$(echo "$p2 / $p1" | bc -l)
printf 'batch.sh: xargs/batch %.2f (target >= 1.5), peak memory %s/1000 files %.3f (target <= 1.10)\n' "$speedup" "$small" "$ratio"
rm -rf "$work"
ok=1
[ "$(echo "$speedup >= 1.5" | bc)" = 1 ] || ok=0
[ "$(echo "$ratio <= 1.10" | bc)" = 1 ] || ok=0
[ "$ok" = 1 ]
