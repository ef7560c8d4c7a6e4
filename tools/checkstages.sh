#!/usr/bin/env bash
# Checks the rules of the stages (docs/architecture.md) on src/:
#  1. no stage includes a later one: each folder includes only its own
#     headers, those of the folders before it in the order below, and the
#     public headers (include/mmlscribe);
#  2. nothing writes into the sequence after reading: the stages after read
#     take the sequence as const midiseq &, and a transform takes it whole
#     (std::unique_ptr<midiseq>, by value) to give a new one in its place;
#  3. notes are paired once: which note-off ends which note-on, and which
#     voice a note takes, is decided in src/transform/pairing.cpp alone. No
#     other file of transform, time, layout, convert or cli looks for a
#     note-off (the reader makes them, the writer ends a voice's note with
#     them), and none of transform or convert keeps voices in heaps;
#  4. threads come from one pool: no file of src/ but src/model/threads.*
#     (and the command line's own, src/cli) starts a std::thread.
# Prints every breach and exits 1 when there is one. ctest runs it
# (Architecture.StagesFollowTheirOrder).
set -euo pipefail
cd "$(dirname "$0")/.."

order=(diag model read transform time write layout convert cli)
breaches=0

for i in "${!order[@]}"; do
  stage=${order[$i]}
  allowed=" mmlscribe ${order[*]:0:$((i + 1))} "
  for file in src/"$stage"/*.h src/"$stage"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r included; do
      folder=${included%%/*}
      if [[ "$included" != */* || "$allowed" != *" $folder "* ]]; then
        echo "$file includes \"$included\": $stage may include only${allowed% }"
        breaches=$((breaches + 1))
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done

# A midiseq taken by a reference or pointer that is not const.
mutable='(^|[^[:alnum:]_])midiseq[[:space:]]*[&*]'
for stage in time write layout; do
  for file in src/"$stage"/*.h src/"$stage"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r line; do
      echo "$file:$line: $stage may only read the sequence (const midiseq &)"
      breaches=$((breaches + 1))
    done < <(grep -nE "$mutable" "$file" | grep -v 'const midiseq' || true)
  done
done
for file in src/transform/*.h; do
  while IFS= read -r line; do
    echo "$file:$line: a transform takes the sequence as const midiseq & or whole, by value"
    breaches=$((breaches + 1))
  done < <(grep -nE "$mutable" "$file" | grep -v 'const midiseq' || true)
done

# A note-off named, or a heap of voices, outside the pairing module.
noteoff='(^|[^[:alnum:]_])noteoff([^[:alnum:]_]|$)'
for stage in transform time layout convert cli; do
  for file in src/"$stage"/*.h src/"$stage"/*.cpp; do
    [ -e "$file" ] || continue
    case "$file" in src/transform/pairing.h | src/transform/pairing.cpp) continue ;; esac
    while IFS= read -r line; do
      echo "$file:$line: notes are paired in src/transform/pairing.cpp only (use it)"
      breaches=$((breaches + 1))
    done < <(grep -nE "$noteoff" "$file" || true)
    if [ "$stage" = transform ] || [ "$stage" = convert ]; then
      while IFS= read -r line; do
        echo "$file:$line: voices are assigned in src/transform/pairing.cpp only (use its voicepool)"
        breaches=$((breaches + 1))
      done < <(grep -nE 'priority_queue|(push|pop|make)_heap' "$file" || true)
    fi
  done
done

# A thread started outside the pool (workerpool, src/model/threads.cpp).
# src/cli is left out: its signal waiter lives as long as the process, and
# batch mode gives each worker a whole file with its own output and status,
# finishing files in any order, which is not a round of shared work.
started='std::(thread|jthread)([^:[:alnum:]_]|$)|std::async'
for file in src/*/*.h src/*/*.cpp; do
  case "$file" in src/model/threads.h | src/model/threads.cpp | src/cli/*) continue ;; esac
  while IFS= read -r line; do
    echo "$file:$line: threads are started by the pool in src/model/threads.cpp only (use workerpool)"
    breaches=$((breaches + 1))
  done < <(grep -nE "$started" "$file" || true)
done

if [ "$breaches" -gt 0 ]; then
  echo "checkstages: $breaches breaches of the stage rules (docs/architecture.md)"
  exit 1
fi
echo "checkstages: every stage includes only earlier ones, only read writes the sequence, notes are paired once, and threads come from one pool"
