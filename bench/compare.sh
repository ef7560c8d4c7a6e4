#!/usr/bin/env bash
# Byte-for-byte comparison of two builds over every input we have.
#
#   bash bench/compare.sh [--scale F] [--threads N] [--jobs J] [--switches 'A|B|...'] [--batch] OLD NEW
#
# OLD and NEW are folders that hold a build's mmlscribe and convertforced
# (a build folder such as build/release, whose convertforced lies in bench/,
# or a folder with both side by side). The build of main before the layout
# was reworked lies in /work/coord/baseline (mmlscribe, convertforced,
# convertthreads, makebench).
#
# Inputs: the file of every fuzz seed (fuzz/corpus), examples/demo.mid and the benchmark's
# generated files (NEW's makebench at --scale F, default 0.25, into a
# temporary folder). Each input is converted under every switch set of the
# switch table (convertforced --switchsets), in four ways, by both builds:
#   cli      the command line as a user runs it (its own choice of threads)
#   one      convertforced 1: everything on the calling thread
#   many     convertforced N (--threads, default 8): read and written on
#            threads whatever the size of the input
#   cut      the same with windows of blocks of a few hundred bytes, so that
#            every window is cut short (a build without that setting writes
#            its own windows, with the same bytes)
# and the MML text, the diagnostic bytes and the exit status are compared.
# --switches gives switch sets of its own in place of the table (separated
# by |), for switches that only the two builds compared both have.
# --batch compares instead NEW's batch mode (/B) with OLD's single runs: for
# each switch set every input (named *.mid) is converted by OLD one run a
# file and by NEW in one batch run over their folder; each output file, each
# file's diagnostics (from the batch run's line for it) and its status are
# compared.
# Prints every difference and a count; exits 1 when there is any.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
scale=0.25
threads=8
jobs=$(nproc)
batch=0
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --switches) IFS='|' read -r -a extra <<<"$2"; shift 2 ;;
    --batch) batch=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 2 ]; then
  echo "usage: bash bench/compare.sh [--scale F] [--threads N] [--jobs J] OLD NEW" >&2
  exit 2
fi

tool() { # folder name: the path of a build's program
  if [ -x "$1/$2" ]; then realpath "$1/$2"; elif [ -x "$1/bench/$2" ]; then realpath "$1/bench/$2"; else
    echo "compare.sh: no $2 in $1" >&2
    exit 2
  fi
}
export OLDCLI OLDFORCED NEWCLI NEWFORCED THREADS=$threads
OLDCLI=$(tool "$1" mmlscribe)
OLDFORCED=$(tool "$1" convertforced)
NEWCLI=$(tool "$2" mmlscribe)
NEWFORCED=$(tool "$2" convertforced)
gen=$(tool "$2" makebench)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WORK=$work
mkdir -p "$work/in" "$work/runs"
# A seed's first line is the fuzz harness's switches: the file follows it.
for seed in "$root"/fuzz/corpus/*; do tail -n +2 "$seed" >"$work/in/$(basename "$seed")"; done
cp "$root/examples/demo.mid" "$work/in/"
"$gen" --scale "$scale" "$work/in" >/dev/null

# The switch sets: those of the switch table (every switch alone with each
# of its samples, and in pairs), as NEW's convertforced prints them, one set
# a line, the first the empty one; or those of --switches. A set that OLD
# does not take (a switch it does not have: the command line with the set
# and no file says more than that no file was given) is left out, and said so.
if [ -n "${extra+set}" ]; then
  switchsets=("${extra[@]}")
else
  mapfile -t switchsets < <("$NEWFORCED" --switchsets)
  [ ${#switchsets[@]} -gt 1 ] || { echo "compare.sh: $NEWFORCED printed no switch sets" >&2; exit 2; }
fi
noinput=$("$OLDCLI" 2>&1 || true)
taken=()
for switches in "${switchsets[@]}"; do
  # shellcheck disable=SC2086
  if [ -z "$switches" ] || [ "$(cd "$work" && "$OLDCLI" $switches 2>&1 || true)" = "$noinput" ]; then
    taken+=("$switches")
  else
    echo "compare.sh: left out [$switches], which OLD does not take"
  fi
done
switchsets=("${taken[@]}")
# A convertforced of before the switch table read its switches with a parser
# of its own, which knew no /L and took /Q<n> for /Q: with such an OLD, a
# set with those (or a switch it never knew) is compared on the command line
# alone.
oldparser=0
status=0
"$OLDFORCED" 1 /dev/null /L1 >/dev/null 2>&1 || status=$?
if [ "$status" = 2 ]; then
  oldparser=1
  echo "compare.sh: OLD's convertforced reads switches its own way: sets with /L, /Q<n> or other letters than /P /S /O /T /V /Q /M on the command line alone"
fi
forcedtakes() { # switches: whether OLD's convertforced reads them as the parser does
  [ "$oldparser" = 0 ] && return 0
  local word
  for word in $1; do
    [[ $word =~ ^/[PpSsOoTtVvMm] || $word =~ ^/[Qq]([^0-9]|$) ]] || return 1
  done
  return 0
}

# One case: input, mode, switches. Prints a line for a difference.
onecase() {
  local input=$1 mode=$2 switches=$3
  local dir
  dir=$(mktemp -d "$WORK/runs/XXXXXX")
  local base
  base=$(basename "$input")
  local side status
  for side in old new; do
    mkdir "$dir/$side"
    # shellcheck disable=SC2086
    case $mode in
      cli)
        cp "$input" "$dir/$side/$base"
        local cli=$OLDCLI
        [ "$side" = new ] && cli=$NEWCLI
        status=0
        (cd "$dir/$side" && "$cli" "$base" $switches 2>"$dir/$side.err") || status=$?
        if [ -f "$dir/$side/$base.mml" ]; then mv "$dir/$side/$base.mml" "$dir/$side.out"; else : >"$dir/$side.out"; fi
        ;;
            one | many | cut)
        local forced=$OLDFORCED count=1
        [ "$side" = new ] && forced=$NEWFORCED
        [ "$mode" = many ] && count=$THREADS
        [ "$mode" = cut ] && count=$THREADS:300
        status=0
        "$forced" "$count" "$input" $switches >"$dir/$side.out" 2>"$dir/$side.err" || status=$?
        ;;
    esac
    echo "$status" >"$dir/$side.status"
  done
  local what=
  cmp -s "$dir/old.out" "$dir/new.out" || what+=" text"
  cmp -s "$dir/old.err" "$dir/new.err" || what+=" diagnostics"
  cmp -s "$dir/old.status" "$dir/new.status" || what+=" status($(cat "$dir/old.status")->$(cat "$dir/new.status"))"
  [ -n "$what" ] && echo "DIFF $base [$switches] $mode:$what"
  rm -rf "$dir"
  return 0
}
export -f onecase

# The per-track layout writes the master list again in every section: for
# the thousands of tracks of masterlists that is gigabytes, so its sections
# are left out.
skipped() { [[ $(basename "$1") == masterlists-* && $2 == */P* ]]; }

# One switch set in batch mode: OLD's single runs against NEW's one run.
batchcase() {
  local switches=$1 dir input base status
  dir=$(mktemp -d "$WORK/runs/XXXXXX")
  mkdir "$dir/old" "$dir/new" "$dir/singles"
  for input in "$WORK"/in/*; do
    skipped "$input" "$switches" && continue
    base=$(basename "$input").mid
    cp "$input" "$dir/new/$base"
    cp "$input" "$dir/old/$base"
    status=0
    # shellcheck disable=SC2086
    (cd "$dir/old" && "$OLDCLI" "$base" $switches 2>"$dir/singles/$base.err") || status=$?
    echo "$status" >"$dir/singles/$base.status"
  done
  status=0
  # shellcheck disable=SC2086
  (cd "$dir/new" && "$NEWCLI" /B . $switches 2>"$dir/batch.tsv") || status=$?
  python3 - "$dir" "$switches" "$status" <<'EOF'
import os, sys
folder, switches, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
def unescape(field):
    out, i = bytearray(), 0
    while i < len(field):
        if field[i] == 0x5C and i + 1 < len(field):
            out += {0x74: b"\t", 0x6E: b"\n", 0x72: b"\r"}.get(field[i + 1], bytes([field[i + 1]]))
            i += 2
        else:
            out.append(field[i])
            i += 1
    return bytes(out)
rows = {}
for line in open(os.path.join(folder, "batch.tsv"), "rb").read().split(b"\n")[:-2]:
    f = line.split(b"\t")
    rows[os.path.basename(f[1].decode())] = (f[0], unescape(f[6]))
for name in sorted(os.listdir(os.path.join(folder, "old"))):
    if not name.endswith(".mid"):
        continue
    what = ""
    oldstatus = int(open(os.path.join(folder, "singles", name + ".status")).read())
    olderr = open(os.path.join(folder, "singles", name + ".err"), "rb").read()
    kind, diagnostics = rows.get(name, (b"none", b""))
    if kind != (b"ok" if oldstatus == 0 else b"failed"):
        what += " status"
    if diagnostics != olderr:
        what += " diagnostics"
    outs = []
    for side in ("old", "new"):
        path = os.path.join(folder, side, name + ".mml")
        outs.append(open(path, "rb").read() if os.path.exists(path) else None)
    if outs[0] != outs[1]:
        what += " text"
    if what:
        print(f"DIFF {name[:-4]} [{switches}] batch:{what}")
if (status != 0) != any(r[0] != b"ok" for r in rows.values()):
    print(f"DIFF [{switches}] batch: exit status {status}")
EOF
  rm -rf "$dir"
}
export -f batchcase skipped

if [ "$batch" = 1 ]; then
  printf '%s\0' "${switchsets[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'batchcase "$1"' _ | tee "$work/diffs"
  differences=$(wc -l <"$work/diffs")
  echo "compare.sh: batch mode, $(ls "$work/in" | wc -l) inputs, ${#switchsets[@]} switch sets, $differences differ"
  [ "$differences" = 0 ]
  exit
fi

modes=() # the ways of each set
for switches in "${switchsets[@]}"; do
  if forcedtakes "$switches"; then modes+=("cli one many cut"); else modes+=("cli"); fi
done
cases=0
for input in "$work"/in/*; do
  for k in "${!switchsets[@]}"; do
    switches=${switchsets[$k]}
    skipped "$input" "$switches" && continue
    for mode in ${modes[$k]}; do
      cases=$((cases + 1))
      printf '%s\0%s\0%s\0' "$input" "$mode" "$switches"
    done
  done
done > "$work/cases"
xargs -0 -n 3 -P "$jobs" bash -c 'onecase "$@"' _ <"$work/cases" | tee "$work/diffs"

differences=$(wc -l <"$work/diffs")
echo "compare.sh: $cases cases ($(ls "$work/in" | wc -l) inputs, ${#switchsets[@]} switch sets, 4 ways), $differences differ"
[ "$differences" = 0 ]
