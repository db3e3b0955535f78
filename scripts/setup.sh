# Sourced by run.sh and test.sh: installs what is missing on a Debian 12
# machine and builds. Everything is idempotent, so a second run costs little.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
REPO=$(pwd)

# What building and running need; run.sh installs only these. cmark-gfm is
# built from Debian 13's sources, fetched by the build and patched with
# `patch` (cmake/cmark-gfm.cmake). The page's icons are emoji, drawn as empty
# boxes where no emoji font is installed. The window checks spelling with
# the dictionary of the user's language, and in Spanish when there is none.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config patch libboost-dev nlohmann-json3-dev
  libutf8proc-dev libgtest-dev libgmock-dev libwebkit2gtk-4.1-dev fonts-noto-color-emoji
  hunspell-es)
# The window tests run the program on a virtual display with a window
# manager, drive it with xdotool, read it with xprop and ImageMagick, and
# check its spelling in English too; the
# load test drives it with wrk; the install test validates the menu entry and
# the AppStream metadata; the Debian package's dependencies come from
# dpkg-shlibdeps; the PDF tests' stand-in browser is a Python script, and
# the attack on the export drops to another user with setpriv; the save tests
# give files extended attributes and ACLs with setfattr and setfacl; the
# page's saves are tried on a slow disk, the program's fsync slowed by strace.
TEST_PACKAGES=(clang-format clang-14 libclang-rt-14-dev chromium poppler-utils xvfb xauth
  desktop-file-utils appstream dpkg-dev curl python3 util-linux
  openbox xdotool x11-utils imagemagick hunspell-en-us gsettings-desktop-schemas wrk attr acl strace)
# The Windows build: the mingw-w64 cross compiler, Wine to run its tests, a
# virtual display for the tests of its window, dpkg-dev for `apt-get source`
# of the libraries it builds from Debian's sources, and zip to pack the
# download.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev xvfb xauth zip)

say() { printf '\033[1m==> %s\033[0m\n' "$*"; }

# Installs the Debian packages of the given names that are not installed yet.
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Installs the npm packages pinned by package-lock.json, when they changed.
# Node.js itself comes from Debian unless the machine already has one.
need_node_modules() {
  command -v npm >/dev/null || need_packages nodejs npm
  local stamp=node_modules/.tarnwick-lock
  local want
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    say "installing the pinned npm packages"
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    echo "$want" > "$stamp"
  fi
}

# build DIR [cmake options…] [-- targets…]: configures and builds into DIR the
# given targets, or all of them. The options are applied each time: the run
# command and the test command share build/ and want different things of it.
build() {
  local dir=$1
  shift
  local options=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    options+=("$1")
    shift
  done
  [ $# -eq 0 ] || shift
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  ninja -C "$dir" --quiet "$@"
}
