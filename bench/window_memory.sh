#!/usr/bin/env bash
# Memory of the whole app in its window with a document open: the sum of the
# proportional set size (PSS) of the program and every process under it (the
# web and network processes, their sandbox helpers), from smaps_rollup.
#   bench/window_memory.sh [build/tarnwick]
# Runs on a virtual display of its own; needs Xvfb and xdotool.
set -euo pipefail
binary=$(realpath "${1:-build/tarnwick}")
work=$(mktemp -d)
trap 'kill $app $server 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/home" "$work/docs"
cp -r "$(dirname "$0")/../tests/fixtures/notes/." "$work/docs/"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
until [ -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
  XDG_CACHE_HOME=$work/home/cache "$binary" -port=0 "$work/docs/README.md" 2>/dev/null &
app=$!

# Loaded once the page has opened the document and told the window.
for _ in $(seq 600); do
  xdotool search --name '^README.md — Tarnwick$' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 3  # let the page settle after its first render

tree() {
  echo "$1"
  for child in $(pgrep -P "$1"); do tree "$child"; done
}
total=0
for pid in $(tree "$app"); do
  kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
  printf '%8d kB  %s\n' "${kb:-0}" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-70)"
  total=$((total + ${kb:-0}))
done
printf 'PSS total: %d kB (%.1f MB)\n' "$total" "$(echo "$total / 1024" | bc -l)"
