#!/usr/bin/env bash
# The Debian package as a user gets it: made with CPack from a release build,
# unpacked into a throw-away root, its program started in browser mode on a
# fixture folder, which it must serve.
#   tests/linux/deb.sh [build]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/scripts/serve.sh"
build=$(cd "${1:-$repo/build}" && pwd)
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/out/tarnwick_*_amd64.deb)
control=$(dpkg-deb --field "$deb")
grep -q '^Depends: .*libc6' <<<"$control" || fail "no library dependencies: $control"
# cmark-gfm is built into the program.
! grep -q '^Depends: .*libcmark' <<<"$control" || fail "the package depends on cmark-gfm: $control"
grep -qx 'Recommends: libwebkit2gtk-4.1-0, chromium, fonts-noto-color-emoji, hunspell-es' <<<"$control" ||
  fail "the window, the PDF browser, the emoji font and the Spanish dictionary are not recommended: $control"

dpkg -x "$deb" "$work/root"
for f in usr/bin/tarnwick usr/share/applications/tarnwick.desktop usr/share/man/man1/tarnwick.1 \
  usr/share/metainfo/com.brenholt.tarnwick.metainfo.xml usr/share/doc/tarnwick/copyright \
  usr/share/icons/hicolor/256x256/apps/tarnwick.png; do
  [ -s "$work/root/$f" ] || fail "the package has no $f"
done
for licence in 'Boost Software License' '==== cmark-gfm ===='; do
  grep -q "$licence" "$work/root/usr/share/doc/tarnwick/copyright" ||
    fail "the copyright file lacks the licences of what the program holds ($licence)"
done

start_tarnwick "$work/root/usr/bin/tarnwick" "$repo/tests/fixtures/notes" "$work" ||
  fail "the installed program did not start"
tree=$(curl -s -f -H "$authorization" "$origin/api/tree")
grep -q '"path":"README.md"' <<<"$tree" || fail "the installed program does not serve the folder: $tree"
echo "the Debian package installs and its program serves a folder"
