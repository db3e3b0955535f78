#!/usr/bin/env bash
# Cross-builds Tarnwick for 64-bit Windows with mingw-w64 into build-win,
# runs the unit tests under Wine, then the whole program under Wine, driven
# from a Linux test program (built in build, as test.sh builds it). test.sh
# calls it; it also runs on its own.
#
# utf8proc and GoogleTest are built once from Debian's own sources with the
# cross compiler into build-win/deps; a stamp naming their versions says when
# that is done. cmark-gfm is built by the project itself, as on Linux
# (cmake/cmark-gfm.cmake). Wine runs in a private prefix,
# build-win/wineprefix, made on first use, so nothing here reads or changes
# the user's own Wine.
source "$(dirname "$0")/setup.sh"
need_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
need_node_modules

WIN_BUILD=$REPO/build-win
DEPS=$WIN_BUILD/deps
TOOLCHAIN=$REPO/cmake/mingw-w64.cmake
DEPS_PACKAGES=(libutf8proc-dev libgtest-dev)

# "source=version" of the Debian source package behind each library package.
source_versions() {
  dpkg-query -W -f='${source:Package}=${source:Version}\n' "${DEPS_PACKAGES[@]}" | sort -u
}

# Adds source entries for the machine's own Debian archives, derived from its
# binary entries, so `apt-get source` finds the same versions. Other archives
# (vendor repositories without sources) are left out.
need_source_entries() {
  local codename out=/etc/apt/sources.list.d/tarnwick-deb-src
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  [ -f "$out.sources" ] || [ -f "$out.list" ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local stanzas="" lines=""
  # One stanza per paragraph; the binary ones of this release are kept.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    stanzas+=$(awk -v codename="$codename" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = 0; suites = 0; out = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (line ~ /^Types:/) {
            if (line ~ /[ \t]deb([ \t]|$)/) types = 1
            line = "Types: deb-src"
          }
          if (line ~ /^Suites:/ && line ~ ("[ \t]" codename "([ \t-]|$)")) suites = 1
          out = out line "\n"
        }
        if (types && suites) printf "%s\n", out
      }' "$f")$'\n\n'
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    lines+=$({ grep -E "^deb[[:space:]].*[[:space:]]$codename([[:space:]]|-)" "$f" || true; } |
      sed 's/^deb/deb-src/')$'\n'
  done
  if [ -n "${stanzas//[[:space:]]/}" ]; then
    printf '%s' "$stanzas" | $sudo tee "$out.sources" >/dev/null
  fi
  if [ -n "${lines//[[:space:]]/}" ]; then
    printf '%s' "$lines" | $sudo tee "$out.list" >/dev/null
  fi
  $sudo apt-get update -qq
}

# configure_and_install NAME SOURCE [cmake options…]: a static release build
# of one library, installed into the deps prefix.
configure_and_install() {
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$DEPS/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS" -DBUILD_SHARED_LIBS=OFF \
    -Wno-dev -Wno-deprecated "$@" >/dev/null
  ninja -C "$DEPS/build/$name" --quiet install >/dev/null
}

prepare_deps() {
  local want
  want="$(source_versions; x86_64-w64-mingw32-g++-posix -dumpfullversion; sha256sum <"$TOOLCHAIN")"
  if [ -f "$DEPS/stamp" ] && [ "$(cat "$DEPS/stamp")" = "$want" ]; then return 0; fi
  say "building the Windows libraries (utf8proc, GoogleTest)"
  rm -rf "$DEPS"
  mkdir -p "$DEPS/src"
  need_source_entries
  local utf8proc
  utf8proc=$(source_versions | grep '^utf8proc=')
  # Quiet unless it fails: as root apt warns that it downloads unsandboxed.
  if ! (cd "$DEPS/src" && apt-get source -qq --only-source "$utf8proc" \
    >"$DEPS/apt-source.log" 2>&1); then
    cat "$DEPS/apt-source.log" >&2
    return 1
  fi
  configure_and_install utf8proc "$(echo "$DEPS"/src/utf8proc-*/)" -DUTF8PROC_ENABLE_TESTING=OFF
  configure_and_install googletest /usr/src/googletest -DINSTALL_GTEST=ON
  echo "$want" > "$DEPS/stamp"
}

# Wine in a prefix of its own, without a display: nothing may pop up.
# The prefix links the user's Desktop and Documents to folders of HOME, so
# HOME is a folder that lives as long as the prefix: the test command's own
# HOME goes at its end, and the folder dialog of Wine crashes on a Desktop
# that leads nowhere. A prefix left with such links is made again.
prepare_wine() {
  export WINEPREFIX=$WIN_BUILD/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export HOME=$WIN_BUILD/wine-home
  mkdir -p "$HOME"
  unset DISPLAY WAYLAND_DISPLAY
  local desktop
  desktop="$WINEPREFIX/drive_c/users/$(id -un)/Desktop"
  if [ -L "$desktop" ] && [ ! -e "$desktop" ]; then rm -rf "$WINEPREFIX"; fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  no_crash_debugger
}

# A program that crashes under Wine starts winedbg, which on a display asks
# whether to debug and otherwise waits for ever: either way the test hangs.
# With AeDebug's debugger empty and started without asking, nothing starts
# and the crashed program ends, failing its test at once. Prefixes made
# before this was set get it too.
no_crash_debugger() {
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  if grep -q '^"Debugger"=""' "$WINEPREFIX/system.reg"; then return 0; fi
  wine reg add "$key" /v Debugger /t REG_SZ /d "" /f >/dev/null 2>&1
  wine reg add "$key" /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
  wineserver -w
}

prepare_deps
say "Windows build"
build "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DTARNWICK_WERROR=ON -DTARNWICK_WINDOWS_DEPS="$DEPS"
prepare_wine
say "unit tests under Wine"
ctest --test-dir "$WIN_BUILD" --no-tests=error --output-on-failure -R '^(unit|imports|zip)$'
say "window host under Wine, on a virtual display"
# Wine's desktop belongs to the first program of a Wine server's life. The
# server of the unit tests, started without a display, lingers a few
# seconds after them; window tests that joined it would find no display
# for their windows, and the folder dialog fails or crashes in Wine. Theirs
# must be a server of their own, started on the virtual display.
wineserver -k || true
wineserver -w
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir "$WIN_BUILD" --no-tests=error --output-on-failure -R '^(window_host|webview2_runtime)$'
# A fresh Wine server without the virtual display that is gone by now.
wineserver -k || true
say "the Windows program under Wine, driven from Linux"
build "$REPO/build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON -- tarnwick_wine
# The display is for the one test that opens the program's window; the
# others start it without one.
TARNWICK_WINDOWS_EXE=$WIN_BUILD/tarnwick.exe xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir "$REPO/build" --no-tests=error --output-on-failure -R '^wine\.'
wineserver -k || true
say "the download for Windows users: $WIN_BUILD/tarnwick-windows-x64.zip"
