#!/usr/bin/env bash
# Memory and speed of /raw/ on a large file: a 1 GB file (sparse, so the
# disk plays no part) served whole and by ranges to curl, with the server's
# peak resident memory before and after, and the time beside that of `cat`
# reading the same file in the same run.
#   bench/raw_memory.sh [build/tarnwick]
# The peak before is taken before the first request for the file.
# Settings, in the environment: RAW_SIZE (1G, as truncate takes it) and
# RAW_RANGES (200 single ranges of 1 MB, then 50 requests of three ranges).
# Exit status 1 when the peak grew by more than 16 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/serve.sh"
binary=${1:-$here/../build/tarnwick}
size=${RAW_SIZE:-1G}
ranges=${RAW_RANGES:-200}
budget_kb=$((16 * 1024))

if [ ! -x "$binary" ]; then
  echo "no release binary at $binary: build it first (./run.sh, or scripts/setup.sh's build)" >&2
  exit 2
fi

work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/root"
truncate -s "$size" "$work/root/video.mp4"
bytes=$(stat -c %s "$work/root/video.mp4")

start_tarnwick "$binary" "$work/root" "$work"
fetch() { curl -s -f -o /dev/null -H "$authorization" "$@"; }

peak() { awk '/^VmHWM:/ {print $2}' "/proc/$server/status"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b - a) / 1e9}'; }

before=$(peak)
cat "$work/root/video.mp4" >/dev/null
t0=$(date +%s%N)
cat "$work/root/video.mp4" >/dev/null
t1=$(date +%s%N)
fetch "$origin/raw/video.mp4"
t2=$(date +%s%N)
mb=$((1024 * 1024))
for i in $(seq 0 $((ranges - 1))); do
  at=$(((i * 7919 * mb) % (bytes - mb)))
  fetch "$origin/raw/video.mp4" -r "$at-$((at + mb - 1))"
done
for i in $(seq 0 $((ranges / 4 - 1))); do
  at=$(((i * 104729 * mb) % (bytes - 3 * mb)))
  fetch "$origin/raw/video.mp4" -r "$at-$((at + 99)),$((at + mb))-$((at + 2 * mb)),-$mb"
done
t3=$(date +%s%N)
after=$(peak)

growth=$((after - before))
cat_s=$(seconds "$t0" "$t1")
whole_s=$(seconds "$t1" "$t2")
echo "file: $bytes bytes"
echo "whole file: ${whole_s} s, cat: ${cat_s} s, ratio $(awk -v a="$whole_s" -v b="$cat_s" 'BEGIN {printf "%.1f", (b > 0 ? a / b : 0)}')"
echo "ranges: $ranges of 1 MB and $((ranges / 4)) of three: $(seconds "$t2" "$t3") s"
echo "peak resident memory: ${before} kB before, ${after} kB after, growth ${growth} kB (budget ${budget_kb} kB, $(awk -v g="$growth" -v b="$budget_kb" 'BEGIN {printf "%.2f", g / b}') of it)"
if [ "$growth" -gt "$budget_kb" ]; then
  echo "FAIL: the server's memory grew by more than 16 MB"
  exit 1
fi
