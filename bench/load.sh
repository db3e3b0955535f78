#!/usr/bin/env bash
# Load test of the real program over loopback with wrk (Debian package `wrk`):
# a mix of the page, the tree, renders of a 100 KB document, searches and raw
# files on many keep-alive connections, then thousands of short connections.
# Checks that no request fails and that memory and threads stay flat.
#   bench/load.sh [build/tarnwick]
# Builds nothing: it runs the release binary as it is. Settings, in the
# environment: LOAD_SECONDS (30) and LOAD_CONNECTIONS (64) for the load,
# WARMUP_SECONDS (5) before it, CHURN_SECONDS (10) and CHURN_CONNECTIONS (16)
# for the short connections. Exit status 1 when a check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/serve.sh"
binary=${1:-$here/../build/tarnwick}
load_seconds=${LOAD_SECONDS:-30}
load_connections=${LOAD_CONNECTIONS:-64}
warmup_seconds=${WARMUP_SECONDS:-5}
churn_seconds=${CHURN_SECONDS:-10}
churn_connections=${CHURN_CONNECTIONS:-16}

if [ ! -x "$binary" ]; then
  echo "no release binary at $binary: build it first (./run.sh, or scripts/setup.sh's build)" >&2
  exit 2
fi
command -v wrk >/dev/null || { echo "wrk is missing (Debian package wrk)" >&2; exit 2; }

work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# A few hundred short notes in twenty folders, a third of them naming the
# searched word, one long document of about 100 KB and an image.
root=$work/root
word=zanahoria
for d in $(seq -w 1 20); do
  mkdir -p "$root/temas/tema-$d"
  for n in $(seq -w 1 15); do
    {
      printf '# Nota %s del tema %s\n\n' "$n" "$d"
      printf 'Texto de la nota con *énfasis*, **fuerza** y un [enlace](../tema-01/nota-01.md).\n\n'
      if [ $((10#$n % 3)) -eq 0 ]; then printf 'Hoy compramos una %s para la sopa.\n\n' "$word"; fi
      printf -- '- uno\n- dos\n- [ ] tres\n\n| a | b |\n|---|---|\n| 1 | 2 |\n'
    } >"$root/temas/tema-$d/nota-$n.md"
  done
done
section() {
  printf '## Sección %d\n\nUn párrafo con *énfasis*, `código`, un [enlace](https://example.com/%d) y una nota[^n%d].\n\n' "$1" "$1" "$1"
  printf -- '- elemento con **fuerza**\n- [x] tarea hecha\n- [ ] tarea pendiente\n\n'
  printf '| columna | valor | otra |\n|:---|---:|:---:|\n| fila %d | %d | ~~no~~ |\n\n' "$1" "$1"
  printf '```c\nint main(void) { return %d; }\n```\n\n> Una cita de la %s.\n\n[^n%d]: La nota al pie %d.\n\n' "$1" "$word" "$1" "$1"
}
{
  printf '# Documento largo\n\n'
  for i in $(seq 1 280); do section "$i"; done
} >"$root/largo.md"
mkdir -p "$root/img"
head -c 65536 /dev/urandom >"$root/img/foto.png"

start_tarnwick "$binary" "$root" "$work"

failed=0
check() { # check CONDITION MESSAGE
  if ! (($1)); then
    echo "FAIL: $2"
    failed=1
  fi
}

# Resident memory (kB), threads and open files of the server once it has
# settled: the last replies and the search workers behind them have ended,
# and the memory they used has gone back to the system (a second after the
# last request).
rss=0 threads=0 files=0
measure() {
  local last="" now=""
  for _ in $(seq 30); do
    sleep 1
    now="$(awk '/^VmRSS:/ {r = $2} /^Threads:/ {t = $2} END {print r, t}' "/proc/$server/status") $(ls "/proc/$server/fd" | wc -l)"
    [ "$now" = "$last" ] && break
    last=$now
  done
  read -r rss threads files <<<"$now"
}

# run_wrk SECONDS CONNECTIONS MIX [wrk options…]: the mix ("full" or
# "light", see load.lua), its figures into $work/figures.
run_wrk() {
  local seconds=$1 connections=$2 mix=$3
  shift 3
  local threads=$((connections < 2 ? connections : 2))
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 10s -H "$authorization" "$@" \
    -s "$here/load.lua" \
    "$origin" -- "$root/largo.md" "$word" img/foto.png "$mix" >"$work/wrk.out"
  grep -E '^[a-z0-9_]+ [0-9.]+$' "$work/wrk.out" >"$work/figures"
}
figure() { awk -v k="$1" '$1 == k {print $2}' "$work/figures"; }
check_replies() {
  check "$(figure socket_errors) == 0" "$1: $(figure socket_errors) socket errors"
  check "$(figure non2xx) == 0" "$1: $(figure non2xx) replies that were not 2xx"
}

measure
start_rss=$rss start_threads=$threads start_files=$files

run_wrk "$warmup_seconds" "$load_connections" full
check_replies "warm-up"
measure
before_rss=$rss before_threads=$threads before_files=$files

run_wrk "$load_seconds" "$load_connections" full
check_replies "load"
measure
after_rss=$rss after_threads=$threads after_files=$files
printf 'load: %d connections, %s s\n' "$load_connections" "$(figure seconds)"
printf '  %s requests, %s requests/s\n' "$(figure requests)" "$(figure rps)"
printf '  latency p50 %s ms, p90 %s ms, p99 %s ms, max %s ms\n' \
  "$(figure p50_ms)" "$(figure p90_ms)" "$(figure p99_ms)" "$(figure max_ms)"
printf '  errors: %s socket, %s not 2xx\n' "$(figure socket_errors)" "$(figure non2xx)"

run_wrk "$churn_seconds" "$churn_connections" light -H 'Connection: close'
check_replies "short connections"
measure
churn_rss=$rss churn_threads=$threads churn_files=$files
printf 'short connections: %s, each closed after one request, %s/s\n' \
  "$(figure requests)" "$(figure rps)"
printf '  errors: %s socket, %s not 2xx\n' "$(figure socket_errors)" "$(figure non2xx)"

printf 'server:              RSS  threads  files\n'
printf '  idle           %7d kB  %5d  %5d\n' "$start_rss" "$start_threads" "$start_files"
printf '  after warm-up  %7d kB  %5d  %5d\n' "$before_rss" "$before_threads" "$before_files"
printf '  after load     %7d kB  %5d  %5d\n' "$after_rss" "$after_threads" "$after_files"
printf '  after churn    %7d kB  %5d  %5d\n' "$churn_rss" "$churn_threads" "$churn_files"

# The warm-up ran the same mix on as many connections, so the pool's threads
# and the allocator's arenas are all there, and each phase ends with the
# freed memory handed back. What still grows, for a minute or so of load
# before it stays flat, is what the allocator keeps: each thread's cache of
# small freed blocks (glibc keeps up to seven of each size up to 1 KiB, some
# 240 KiB a thread) and the free space between blocks still in use in its
# arenas. Hence 512 KiB a connection and 16 MiB besides. A request whose
# body, reply or buffers are never freed goes past that within a few hundred
# requests; a leak of N bytes a request, after 48 MiB / N requests. The open
# files show a connection that is never freed at once.
rss_bound=$((before_rss + 16 * 1024 + 512 * load_connections))
check "$after_rss <= $rss_bound" "RSS grew from $before_rss kB to $after_rss kB under load"
check "$churn_rss <= $rss_bound" \
  "RSS grew from $before_rss kB to $churn_rss kB after the short connections"
# At most one handler runs per connection, each on a pool thread that is
# reused once free, beside the tree's 16 walk threads.
max_threads=$((start_threads + 16 + load_connections))
check "$after_threads <= $max_threads" "$after_threads threads after the load (at most $max_threads)"
check "$churn_threads <= $max_threads" \
  "$churn_threads threads after the short connections (at most $max_threads)"
# Every connection that ended has let its socket go.
check "$after_files == $start_files" "$after_files open files after the load, $start_files idle"
check "$churn_files == $start_files" \
  "$churn_files open files after the short connections, $start_files idle"

kill "$server"
wait "$server" 2>/dev/null || true
server=""
exit "$failed"
