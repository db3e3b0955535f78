#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/<name>_fuzz.cpp) with clang,
# warnings as errors, with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each one for SECONDS seconds (default 20), two at a time, from its
# seed corpus tests/fuzz/corpus/<name>/, with the dictionary
# tests/fuzz/<name>.dict and the extra libFuzzer flags of
# tests/fuzz/<name>.options when there are.
# The seed is fixed (FUZZ_SEED, default 1) so that a run explores the same
# inputs wherever it runs, a slower machine a prefix of a faster one's: the
# test command fails only on what a run here could have found too. Longer
# runs for finding new faults take FUZZ_SEED=0, a fresh seed each time.
# Exits non-zero when any target finds a crash, a leak, a time-out or a
# broken property; the input that caused it is left in the build folder's
# artifacts/ and the target's log in its logs/.
#
#   scripts/fuzz.sh [SECONDS] [NAME…]   only the named targets ("json", "http")
set -euo pipefail

seconds="${1:-20}"
shift || true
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
  # they are.
  local corpora=("$build/corpus/$name")
  mkdir -p "${corpora[0]}"
  [[ -d "$root/tests/fuzz/corpus/$name" ]] && corpora+=("$root/tests/fuzz/corpus/$name")
  local options=(-max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$build/artifacts/$name-")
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
    echo "== ${name}_fuzz: ${seconds}s"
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
