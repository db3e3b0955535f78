#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/<name>_fuzz.cpp) with clang,
# warnings as errors, with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each one, two at a time, from its seed corpus
# tests/fuzz/corpus/<name>/, with the dictionary tests/fuzz/<name>.dict and
# the extra libFuzzer flags of tests/fuzz/<name>.options when there are.
#
#   scripts/fuzz.sh check [NAME…]     the test command's run
#   scripts/fuzz.sh SECONDS [NAME…]   a hunt for new faults, SECONDS a target
#
# The check tries a fixed number of inputs a target (about 20 seconds' worth
# on a 2-core machine), with a fixed seed, from the seeds alone: every
# machine then tries the same inputs, so the test command fails only on what
# a run here could have found too, however fast the machine. A hunt runs for
# its time with a fresh seed (FUZZ_SEED picks one) and keeps what it learns
# in the build folder's corpus/ for the next hunt.
# Exits non-zero when any target finds a crash, a leak, a time-out or a
# broken property; the input that caused it is left in the build folder's
# artifacts/ and the target's log in its logs/.
set -euo pipefail

mode="${1:?usage: scripts/fuzz.sh check|SECONDS [NAME…]}"
shift
if [[ "$mode" != check && ! "$mode" =~ ^[0-9]+$ ]]; then
  echo "scripts/fuzz.sh: 'check' or a number of seconds, not '$mode'" >&2
  exit 2
fi
# Inputs each target tries in the check.
declare -A checkRuns=([http]=6000 [json]=120000 [paths]=200000 [render]=200000 [search]=10000 [wsl]=400000)
root="$(cd "$(dirname "$0")/.." && pwd)"
# FUZZ_BUILD names a build folder already configured with TARNWICK_FUZZ (the
# test command's sanitizer build); otherwise one of the fuzz targets alone.
build="${FUZZ_BUILD:-$root/build-fuzz}"

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_WERROR=ON >/dev/null
fi
ninja -C "$build" -j2 fuzzers

names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
  for source in "$root"/tests/fuzz/*_fuzz.cpp; do
    target="$(basename "$source" .cpp)"
    names+=("${target%_fuzz}")
  done
fi

# Runs one target; its output goes to its log.
run() {
  local name=$1
  # New inputs go to a scratch corpus in the build folder; the seeds stay as
  # they are. The check's starts empty each time.
  local scratch="$build/corpus/$name" options
  if [[ "$mode" == check ]]; then
    scratch="$build/check-corpus/$name"
    rm -rf "$scratch"
    [[ -n "${checkRuns[$name]:-}" ]] || { echo "no input count for $name in checkRuns" >&2; return 1; }
    # The time limit only stops a machine far slower than this one.
    options=(-runs="${checkRuns[$name]}" -seed=1 -max_total_time=300)
  else
    options=(-max_total_time="$mode" -seed="${FUZZ_SEED:-0}")
  fi
  local corpora=("$scratch")
  mkdir -p "$scratch"
  [[ -d "$root/tests/fuzz/corpus/$name" ]] && corpora+=("$root/tests/fuzz/corpus/$name")
  options+=(-timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-")
  [[ -f "$root/tests/fuzz/$name.dict" ]] && options+=(-dict="$root/tests/fuzz/$name.dict")
  if [[ -f "$root/tests/fuzz/$name.options" ]]; then
    local extra
    read -ra extra < "$root/tests/fuzz/$name.options" || true
    options+=("${extra[@]}")
  fi
  "$build/fuzz/${name}_fuzz" "${options[@]}" "${corpora[@]}" >"$build/logs/$name.log" 2>&1
}

mkdir -p "$build/artifacts" "$build/logs"
status=0
# Two targets at a time, one per core.
for ((i = 0; i < ${#names[@]}; i += 2)); do
  pids=()
  for name in "${names[@]:i:2}"; do
    echo "== ${name}_fuzz: $([[ "$mode" == check ]] && echo "${checkRuns[$name]:-?} inputs" || echo "${mode}s")"
    run "$name" &
    pids+=("$!:$name")
  done
  for entry in "${pids[@]}"; do
    name="${entry#*:}"
    if wait "${entry%%:*}"; then
      grep -E '^stat::number_of_executed_units|^Done' "$build/logs/$name.log" | sed "s/^/   $name: /" || true
    else
      tail -n 60 "$build/logs/$name.log" >&2
      echo "!! ${name}_fuzz failed; the input is in $build/artifacts/, the log in $build/logs/$name.log" >&2
      status=1
    fi
  done
done
exit "$status"
