#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/<name>_fuzz.cpp) with clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each one for
# SECONDS seconds from its seed corpus tests/fuzz/corpus/<name>/ (and the
# dictionary tests/fuzz/<name>.dict when there is one). Exits non-zero when any
# target finds a crash, a leak, a time-out or a sanitizer report; the input
# that caused it is left in build-fuzz/artifacts/.
set -euo pipefail

seconds="${1:?usage: scripts/fuzz.sh SECONDS}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF >/dev/null
ninja -C "$build" -j2 fuzzers

mkdir -p "$build/artifacts"
status=0
for source in "$root"/tests/fuzz/*_fuzz.cpp; do
  target="$(basename "$source" .cpp)"
  name="${target%_fuzz}"
  # New inputs go to a scratch corpus in the build folder; the seeds stay as
  # they are.
  corpora=("$build/corpus/$name")
  mkdir -p "${corpora[0]}"
  [[ -d "$root/tests/fuzz/corpus/$name" ]] && corpora+=("$root/tests/fuzz/corpus/$name")
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$name-")
  [[ -f "$root/tests/fuzz/$name.dict" ]] && options+=(-dict="$root/tests/fuzz/$name.dict")
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/$target" "${options[@]}" "${corpora[@]}"; then
    echo "!! $target failed; the input is in $build/artifacts/" >&2
    status=1
  fi
done
exit "$status"
