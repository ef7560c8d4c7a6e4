#!/usr/bin/env bash
# Benchmark of the conversion on large generated inputs.
#
#   bash bench/run.sh [--scale F] [--runs N] [--build DIR]
#
# Builds the release preset (mmlscribe and the generator makebench) when
# needed, installs what is missing (Debian packages midicsv and time, plus the
# build tools), writes the inputs into build/bench/ and prints one Markdown
# table row per input shape and size:
#
#   input, events   the file's size and its number of events (meta and end of
#                   track included), as the generator counted them
#   output          size of the MML file the conversion wrote
#   time            wall time of the conversion, best of N runs (default 5),
#                   on every hardware thread (the command line's default)
#   1 thread        the same on one thread (bench/convertthreads 1)
#   peak memory     maximum resident set size of the conversion (/usr/bin/time -v)
#   B/event         (peak memory - input size) / events
#   vs midicsv      conversion time / time of `midicsv in.mid out.csv`, the CSV
#                   written to a file in build/bench/ (the same disk); in
#                   brackets the same for one thread
#   vs cp           conversion time / time of `cp` of the MML file it wrote to a
#                   new file in build/bench/; in brackets for one thread
#   growth          time of the 4x input / time of the 1x input of the same shape
#
# The rows "dense16 taskset -c 0" run both conversions on one processor
# (taskset -c 0), where the command line's default must start no threads.
#
# Every timed command runs under /usr/bin/time -v and is timed by the shell
# around it; the three commands of a row run in turns, N rounds, and the
# best time of each counts. Inputs and outputs are in the page cache (warm
# runs). The targets are checked at the end: on one thread, on every shape,
# at most 0.1 of midicsv and 6 x cp; on all threads, on dense16 and single0,
# at most 0.05 of midicsv and 3 x cp; growth at most 5 (both); peak memory at
# most input + 24 bytes per event (48 with /V, /M or /G) + 4 MiB; /Gmabinogi
# at most 2 x the time of /M on one thread; every shape with /V /Q at most
# 1.5 x its time without; under taskset -c 0, the default at most 1.05 x the
# time on one thread.
#
# --scale F multiplies every input (0.25 for a quick look); --build DIR uses
# another build folder (configured as Release when new) in place of the
# preset's build/release. A full run takes about three minutes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scale=1
runs=5
build=
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done

# Tools: install quietly what a fresh Debian machine lacks.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v midicsv >/dev/null || need+=(midicsv)
command -v taskset >/dev/null || need+=(util-linux)
[ -x /usr/bin/time ] || need+=(time)
# The release preset builds the tests as well, so its configure step needs GoogleTest.
[ -e /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || [ -e /usr/lib/cmake/GTest/GTestConfig.cmake ] ||
  need+=(libgtest-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "run.sh: installing ${need[*]}" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq >/dev/null
  "${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
fi

# Build (its chatter goes to build/bench/build.log, shown when it fails).
dir=$root/build/bench
mkdir -p "$dir"
buildstep() {
  if ! "$@" >>"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    exit 1
  fi
}
: >"$dir/build.log"
if [ -z "$build" ]; then
  [ -f build/release/CMakeCache.txt ] || buildstep cmake --preset release
  buildstep cmake --build --preset release --target mmlscribe makebench convertthreads
  build=$root/build/release
else
  build=$(realpath -m "$build")
  [ -f "$build/CMakeCache.txt" ] || buildstep cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  buildstep cmake --build "$build" --target mmlscribe makebench convertthreads
fi
tool=$build/mmlscribe
gen=$build/bench/makebench
single=$build/bench/convertthreads

# Inputs.
rm -f "$dir"/*.mid "$dir"/*.mml "$dir"/*.csv
"$gen" --scale "$scale" "$dir" >"$dir/manifest.tsv"

load=$(cut -d' ' -f1 /proc/loadavg)
tmp=$(mktemp)
trap 'rm -f "$tmp" "$tmp.err"' EXIT

# once CMD...: runs CMD once under /usr/bin/time -v; sets us (wall time in
# microseconds, taken by the shell around it) and rss (KiB). A failing CMD
# ends the benchmark with its messages.
once() {
  local t0 t1
  t0=${EPOCHREALTIME/[.,]/}
  if ! /usr/bin/time -v -o "$tmp" "$@" >/dev/null 2>"$tmp.err"; then
    echo "run.sh: failed: $*" >&2
    cat "$tmp.err" >&2
    exit 1
  fi
  t1=${EPOCHREALTIME/[.,]/}
  us=$((t1 - t0))
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmp")
}

seconds() { awk -v us="$1" 'BEGIN { printf "%.4f", us / 1e6 }'; }

declare -A onetime onetimesingle plaintime voicetime compilertime
voiceratios=()
compilerratios=()
gameratios=()
# The command that starts the conversions of a row (taskset for the rows on
# one processor), or none.
launch=()
pinnedratios=()
rows=()
fail=0
checks=()

row() { # shape size label switches...
  local shape=$1 size=$2 label=$3
  shift 3
  local file=$shape-$size.mid
  local in=$dir/$file out=$dir/$file.mml
  local bytes events
  read -r bytes events < <(awk -F'\t' -v f="$file" '$1 == f { print $2, $3 }' "$dir/manifest.tsv")

  # Rounds of conversion, midicsv and cp one after the other, so that all
  # three meet the same load on the machine; the best time of each counts.
  local round bestconvert= bestsingle= bestmidicsv= bestcopy= mem=0 outbytes=0
  for ((round = 0; round < runs; round++)); do
    rm -f "$out"
    once "${launch[@]}" "$single" 1 "$in" "$@"
    if [ -z "$bestsingle" ] || [ "$us" -lt "$bestsingle" ]; then bestsingle=$us; fi
    if [ "$rss" -gt "$mem" ]; then mem=$rss; fi
    rm -f "$out"
    once "${launch[@]}" "$tool" "$in" "$@"
    if [ -z "$bestconvert" ] || [ "$us" -lt "$bestconvert" ]; then bestconvert=$us; fi
    if [ "$rss" -gt "$mem" ]; then mem=$rss; fi
    once midicsv "$in" "$dir/$file.csv"
    if [ -z "$bestmidicsv" ] || [ "$us" -lt "$bestmidicsv" ]; then bestmidicsv=$us; fi
    [ -f "$out" ] && outbytes=$(stat -c %s "$out")
    if [ "$outbytes" -gt 0 ]; then
      rm -f "$dir/copy.mml"
      once cp "$out" "$dir/copy.mml"
      if [ -z "$bestcopy" ] || [ "$us" -lt "$bestcopy" ]; then bestcopy=$us; fi
    fi
  done
  rm -f "$dir/copy.mml" "$dir/$file.csv"
  local convert one mc copy=
  convert=$(seconds "$bestconvert")
  one=$(seconds "$bestsingle")
  mc=$(seconds "$bestmidicsv")
  [ -n "$bestcopy" ] && copy=$(seconds "$bestcopy")

  # Every note kept on the grid against the plain conversion of the same
  # file; MML for a compiler against /V /Q, on one thread (where /V /Q
  # does the same work; /M writes on one thread).
  if [ "$label" = "$shape /V /Q" ]; then
    voicetime[$shape-$size]=$one
  fi
  # The game's scores against /M of the same file, on one thread.
  if [ "$label" = "$shape /M" ]; then
    compilertime[$shape-$size]=$one
  fi
  if [ "$label" = "$shape /Gmabinogi" ] && [ -n "${compilertime[$shape-$size]:-}" ]; then
    local gratio
    gratio=$(awk -v a="$one" -v b="${compilertime[$shape-$size]}" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
    gameratios+=("$shape ×$size: $gratio")
    if awk -v r="$gratio" 'BEGIN { exit !(r > 2) }'; then
      checks+=("- $label ×$size: $gratio of /M > 2;")
      fail=1
    fi
  fi
  if [ "$label" = "$shape /M" ] && [ -n "${voicetime[$shape-$size]:-}" ]; then
    local mratio
    mratio=$(awk -v a="$one" -v b="${voicetime[$shape-$size]}" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
    compilerratios+=("$shape ×$size: $mratio")
  fi
  if [ "$label" = "$shape" ]; then
    plaintime[$shape-$size]=$convert
  elif [ "$label" = "$shape /V /Q" ] && [ -n "${plaintime[$shape-$size]:-}" ]; then
    local ratio
    ratio=$(awk -v a="$convert" -v b="${plaintime[$shape-$size]}" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
    voiceratios+=("$shape ×$size: $ratio")
    if awk -v r="$ratio" 'BEGIN { exit !(r > 1.5) }'; then
      checks+=("- $label ×$size: $ratio of the plain conversion > 1.5;")
      fail=1
    fi
  fi

  # On one processor the command line's default must be as fast as one thread.
  if [ ${#launch[@]} -gt 0 ]; then
    local pinned
    pinned=$(awk -v a="$convert" -v b="$one" 'BEGIN { if (b > 0) printf "%.3f", a / b }')
    pinnedratios+=("$label ×$size: $pinned")
    if awk -v r="$pinned" 'BEGIN { exit !(r > 1.05) }'; then
      checks+=("- $label ×$size: $pinned of one thread > 1.05;")
      fail=1
    fi
  fi

  local key="$label"
  local growth= growthsingle=
  if [ "$size" = 1 ]; then
    onetime[$key]=$convert
    onetimesingle[$key]=$one
  else
    growth=$(awk -v a="$convert" -v b="${onetime[$key]}" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
    growthsingle=$(awk -v a="$one" -v b="${onetimesingle[$key]}" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
  fi

  rows+=("$(awk -v label="$label" -v size="$size" -v bytes="$bytes" -v events="$events" -v outbytes="$outbytes" \
    -v t="$convert" -v one="$one" -v mem="$mem" -v mc="$mc" -v cp="$copy" -v growth="$growth" \
    -v growthsingle="$growthsingle" 'BEGIN {
      perevent = (mem * 1024 - bytes) / events
      printf "| %s ×%s | %.2f MB | %d | %.2f MB | %.3f s | %.3f s | %d KiB | %.1f | %.3f (%.3f) | %s | %s |", label, size,
        bytes / 1e6, events, outbytes / 1e6, t, one, mem, perevent, t / mc, one / mc,
        cp == "" ? "–" : sprintf("%.2f (%.2f)", t / cp, one / cp), growth == "" ? "" : growth " (" growthsingle ")"
    }')")

  # The targets: memory for every row; on one thread the midicsv and cp
  # ratios of every shape, on all threads those of the dense and the
  # single-track shapes (plain rows of the ×4 inputs); growth for every row.
  local verdict plain=0 threaded=0
  if [ "$label" = "$shape" ] && [ "$size" = 4 ]; then plain=1; fi
  if [ "$plain" = 1 ] && { [ "$shape" = dense16 ] || [ "$shape" = single0 ]; }; then threaded=1; fi
  verdict=$(awk -v label="$label" -v bytes="$bytes" -v events="$events" -v mem="$mem" -v t="$convert" -v one="$one" -v mc="$mc" \
    -v cp="$copy" -v growth="$growth" -v growthsingle="$growthsingle" -v plain="$plain" -v threaded="$threaded" 'BEGIN {
      # Every note kept costs a second copy of the records while the lists
      # are split: 48 bytes per event with /V, 24 without.
      limit = bytes + (label ~ /\/[VMG]/ ? 48 : 24) * events + 4 * 1048576
      bad = ""
      if (mem * 1024 > limit) bad = bad sprintf(" memory %d KiB > %d KiB;", mem, limit / 1024)
      if (plain && one / mc > 0.1) bad = bad sprintf(" one thread %.3f of midicsv > 0.1;", one / mc)
      if (plain && cp != "" && one / cp > 6) bad = bad sprintf(" one thread %.2f of cp > 6;", one / cp)
      if (threaded && t / mc > 0.05) bad = bad sprintf(" %.3f of midicsv > 0.05;", t / mc)
      if (threaded && cp != "" && t / cp > 3) bad = bad sprintf(" %.2f of cp > 3;", t / cp)
      if (growth != "" && growth > 5) bad = bad sprintf(" growth %.2f > 5;", growth)
      if (growthsingle != "" && growthsingle > 5) bad = bad sprintf(" growth on one thread %.2f > 5;", growthsingle)
      print bad
    }')
  if [ -n "$verdict" ]; then
    checks+=("- $label ×$size:$verdict")
    fail=1
  fi
  echo "run.sh: $label ×$size done" >&2
}

for size in 1 4; do row dense16 $size dense16; done
for size in 1 4; do row dense16 $size "dense16 /S1000000" /S1000000; done
for size in 1 4; do row dense16 $size "dense16 /P" /P; done
for size in 1 4; do row dense16 $size "dense16 /V /Q" /V /Q; done
for size in 1 4; do row dense16 $size "dense16 /M" /M; done
for size in 1 4; do row dense16 $size "dense16 /Gmabinogi" /Gmabinogi; done
for size in 1 4; do row single0 $size single0; done
for size in 1 4; do row single0 $size "single0 /V /Q" /V /Q; done
for size in 1 4; do row single0 $size "single0 /M" /M; done
for size in 1 4; do row single0 $size "single0 /Gmabinogi" /Gmabinogi; done
for size in 1 4; do row tempomap $size tempomap; done
for size in 1 4; do row tempomap $size "tempomap /V /Q" /V /Q; done
for size in 1 4; do row tempomap $size "tempomap /M" /M; done
for size in 1 4; do row tempomap $size "tempomap /Gmabinogi" /Gmabinogi; done
for size in 1 4; do row manytracks $size manytracks; done
for size in 1 4; do row manytracks $size "manytracks /V /Q" /V /Q; done
for size in 1 4; do row manytracks $size "manytracks /M" /M; done
for size in 1 4; do row manytracks $size "manytracks /Gmabinogi" /Gmabinogi; done
for size in 1 4; do row timesigs $size timesigs; done
for size in 1 4; do row timesigs $size "timesigs /V /Q" /V /Q; done
for size in 1 4; do row timesigs $size "timesigs /M" /M; done
for size in 1 4; do row stacked $size "stacked /V" /V; done
for size in 1 4; do row masterlists $size masterlists; done
launch=(taskset -c 0)
for size in 1 4; do row dense16 $size "dense16 taskset -c 0"; done
launch=()

# The constant part of the memory: the tool on a tiny input.
cp examples/demo.mid "$dir/tiny.mid"
once "$tool" "$dir/tiny.mid"
baseline=$rss

echo
echo "| input | input size | events | output | time | 1 thread | peak memory | B/event | vs midicsv | vs cp | growth ×4 |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
echo
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo "Best of $runs warm runs, scale $scale, on ${cpu:-an unknown CPU} ($(nproc) hardware threads; load average"
echo "$load at the start, $(cut -d' ' -f1 /proc/loadavg) at the end), midicsv $(dpkg-query -W -f '${Version}' midicsv 2>/dev/null || echo '(version unknown)')."
echo "midicsv writes its CSV to a file in build/bench/; cp ($(cp --version | head -1 | awk '{ print $NF }')) copies the MML output to a new file"
echo "there (same disk; coreutils copies in the kernel with copy_file_range where it can)."
echo "vs midicsv and vs cp are time ratios (0.1 = ten times faster), on all threads and (in brackets) on one; growth"
echo "likewise. Peak memory (the larger of the two runs) on a tiny input (examples/demo.mid): $baseline KiB."
echo
echo "Inputs: dense16 = 16 tracks of dense notes (chords, overlaps, controllers, pitch bends) and a conductor track;"
echo "single0 = the same content as one format-0 track on channels 0 to 15; tempomap = a tempo change every 32nd note"
echo "(100,000 at ×1) over 4 voices; manytracks = 2,000 tracks (×1) of 3 to 8 notes each; timesigs = a time signature"
echo "in every measure (25,000 at ×1) over 4 voices; stacked = 2,000 overlapping notes (×1) in one part, each a voice"
echo "of its own with /V; masterlists = 15,000 tracks (×1) of one note sounding through a 64-measure song, and as"
echo "many text events over it in the conductor track."
echo "/V /Q time / plain time: $(IFS=,; echo "${voiceratios[*]}" | sed 's/,/, /g')."
echo "/M time / /V /Q time, on one thread: $(IFS=,; echo "${compilerratios[*]}" | sed 's/,/, /g')."
echo "/Gmabinogi time / /M time, on one thread: $(IFS=,; echo "${gameratios[*]}" | sed 's/,/, /g')."
echo "Under taskset -c 0 (one processor), the default time / the time on one thread: $(IFS=,; echo "${pinnedratios[*]}" | sed 's/,/, /g')."
echo
if [ "$fail" = 0 ]; then
  echo "Targets: all met (one thread ≤ 0.1 of midicsv and ≤ 6 × cp on every shape; all threads ≤ 0.05 of"
  echo "midicsv and ≤ 3 × cp on dense16 and single0; growth ≤ 5 for 4 × input; peak memory ≤ input +"
  echo "24 B/event (48 with /V or /M) + 4 MiB; /V /Q ≤ 1.5 × plain on every shape)."
else
  echo "Targets missed:"
  printf '%s\n' "${checks[@]}"
fi
