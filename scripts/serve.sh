# Sourced by the scripts that drive the real program over loopback (the
# benchmarks, the Debian package check): starts it and signs in.
#
#   start_tarnwick BINARY ROOT WORK
#
# runs BINARY in browser mode on ROOT, with a home of its own under WORK and
# its log in WORK/server.log, then follows its start address as a browser
# does. Sets `server` (its process), `origin` ("http://127.0.0.1:PORT") and
# `cookie` ("name=value", which every request must carry). Fails, with the
# log, when the program does not start or hands out no cookie. The caller
# stops the program (kill "$server").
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
  cookie=$(tarnwick_cookie "$start" "$origin")
  if [ -z "$cookie" ]; then
    echo "the start address $start handed out no cookie" >&2
    return 1
  fi
}

# The cookie the start address hands out, read with bash alone.
tarnwick_cookie() {
  local start=$1 origin=$2 hostport line
  hostport=${origin#http://}
  exec 3<>"/dev/tcp/${hostport%:*}/${hostport##*:}"
  printf 'GET %s HTTP/1.0\r\nHost: %s\r\n\r\n' "${start#"$origin"}" "$hostport" >&3
  while IFS= read -r line <&3; do
    line=${line%$'\r'}
    [ -z "$line" ] && break
    case $line in [Ss]et-[Cc]ookie:*) line=${line#*: } && echo "${line%%;*}" ;; esac
  done
  exec 3<&-
}
