# Sourced by the scripts that drive the real program over loopback (the
# benchmarks, the Debian package check): starts it and signs in.
#
#   start_tarnwick BINARY ROOT WORK
#
# runs BINARY in browser mode on ROOT, with a home of its own under WORK and
# its log in WORK/server.log, and reads the run's secret from the start
# address it prints. Sets `server` (its process), `origin`
# ("http://127.0.0.1:PORT") and `authorization` ("Authorization: Bearer
# SECRET", the header every request must carry). Fails, with the log, when
# the program does not start or does not let the secret in. The caller stops
# the program (kill "$server").
start_tarnwick() {
  local binary=$1 root=$2 work=$3 start
  mkdir -p "$work/home"
  HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
    XDG_CACHE_HOME=$work/home/cache "$binary" -browser -no-browser -port 0 "$root" \
    2>"$work/server.log" &
  server=$!
  for _ in $(seq 100); do
    grep -q 'escuchando en' "$work/server.log" && break
    sleep 0.1
  done
  start=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$work/server.log" | head -n1 || true)
  if [ -z "$start" ]; then
    echo "the program did not start:" >&2
    cat "$work/server.log" >&2
    return 1
  fi
  origin=${start%%/\?*}
  authorization="Authorization: Bearer ${start##*token=}"
  if [ "$(tarnwick_status "$origin" /api/info)" != 200 ]; then
    echo "the secret of the start address $start does not let in" >&2
    return 1
  fi
}

# The status of a GET of PATH with the secret, read with bash alone.
tarnwick_status() {
  local origin=$1 path=$2 hostport line
  hostport=${origin#http://}
  exec 3<>"/dev/tcp/${hostport%:*}/${hostport##*:}"
  printf 'GET %s HTTP/1.0\r\nHost: %s\r\n%s\r\n\r\n' "$path" "$hostport" "$authorization" >&3
  IFS=' ' read -r _ line _ <&3
  exec 3<&-
  echo "$line"
}
