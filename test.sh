#!/usr/bin/env bash
# Builds Tarnwick and runs its tests, in stages:
#   ./test.sh                      every stage, in the order of the list
#   ./test.sh --list               the stages, each with what it runs
#   ./test.sh STAGE…               the named stages, in the order given
#   TEST_FILTER=REGEX ./test.sh …  only the tests whose names match, in the
#                                  stages that run ctest or node's test runner
# A stage that needs another's output builds it first (unit, integration,
# load, deb and e2e the release build; fuzz the sanitizer build), and no
# stage runs twice in one run. Each installs the packages it needs.
source "$(dirname "$0")/scripts/setup.sh"

# The stages, in the order of a full run.
STAGES="\
format       the C++ sources against clang-format, the rest against Prettier
lint         ESLint on the page's scripts, their tests and the benchmark; the pinned files' list
layers       the layer order of the includes of src/
build        the release build with the tests (build/)
unit         the C++ unit tests, then the tests of the page's helpers
integration  the integration tests: the real program over loopback
load         a short load test of the release program
deb          the Debian package, made, unpacked and started
asan         the unit and integration tests under the address and UB sanitizers
fuzz         a fixed number of inputs for each fuzz target, sanitized
tsan         the concurrent cases under the thread sanitizer
windows      the Windows build, its tests and the program under Wine
e2e          the page tests in Chromium"

stage_names() { awk '{ print $1 }' <<<"$STAGES"; }

if [ "${1:-}" = --list ]; then
  echo "$STAGES"
  exit 0
fi
names=("$@")
[ $# -gt 0 ] || mapfile -t names < <(stage_names)
for name in "${names[@]}"; do
  if ! stage_names | grep -qxF -- "$name"; then
    echo "test.sh: there is no stage '$name'; the stages are:" >&2
    echo "$STAGES" >&2
    exit 2
  fi
done

# Tests never see the user's own settings.
TEST_HOME=$(mktemp -d)
trap 'rm -rf "$TEST_HOME"' EXIT
export HOME=$TEST_HOME XDG_CONFIG_HOME=$TEST_HOME/config XDG_DATA_HOME=$TEST_HOME/data \
  XDG_CACHE_HOME=$TEST_HOME/cache

# ctest_run DIR REGEX [ctest options…]: the tests of DIR whose names match
# REGEX, two at a time. Without a filter, finding no tests means a build
# lost them, which fails; a filter may well leave a stage with none.
ctest_run() {
  local dir=$1 regex=$2
  shift 2
  local none=error
  [ -z "${TEST_FILTER:-}" ] || none=ignore
  ctest --test-dir "$dir" --no-tests=$none --output-on-failure -j2 -R "$regex" "$@"
}

# node_tests TIMEOUT FOLDER: node's test runner on the folder, each test
# stopped after TIMEOUT milliseconds.
node_tests() {
  local pattern=()
  [ -z "${TEST_FILTER:-}" ] || pattern=(--test-name-pattern="$TEST_FILTER")
  node --test --test-timeout="$1" "${pattern[@]}" "$2"
}

stage_format() {
  need_packages clang-format
  need_node_modules
  say "formatting"
  git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' |
    xargs -0 -r clang-format --dry-run --Werror
  npx prettier --check .
}

stage_lint() {
  need_node_modules
  say "the page's scripts through the linter"
  npx eslint .
  node scripts/vendor.mjs --check
}

stage_layers() {
  say "layer order of the includes"
  scripts/layers.sh
}

stage_build() {
  need_packages "${BUILD_PACKAGES[@]}"
  need_node_modules
  say "release build"
  build build -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON
}

stage_unit() {
  once stage_build
  say "unit tests"
  ctest_run build "${TEST_FILTER:-.}" -L '^unit$'
  if compgen -G "tests/page/*.test.*js" >/dev/null; then
    say "tests of the page's helpers"
    node_tests 60000 tests/page/
  fi
}

stage_integration() {
  once stage_build
  need_packages "${TEST_PACKAGES[@]}"
  say "integration tests"
  ctest_run build "${TEST_FILTER:-.}" -L '^integration$'
}

stage_load() {
  once stage_build
  need_packages "${TEST_PACKAGES[@]}"
  say "load test (short)"
  LOAD_SECONDS=5 WARMUP_SECONDS=2 CHURN_SECONDS=3 bench/load.sh build/tarnwick
}

stage_deb() {
  once stage_build
  need_packages "${TEST_PACKAGES[@]}"
  say "Debian package"
  tests/linux/deb.sh build
}

# One clang build serves both the sanitizer test run and the fuzz targets,
# which saves building everything a third time.
build_asan() {
  need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  need_node_modules
  say "sanitizer build (address, undefined) with the fuzz targets"
  CC=clang-14 CXX=clang++-14 build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=address,undefined -DTARNWICK_FUZZ=ON
}

stage_asan() {
  once build_asan
  say "unit and integration tests under the sanitizers"
  ctest_run build-asan "${TEST_FILTER:-.}"
}

stage_fuzz() {
  once build_asan
  say "fuzzing (a fixed number of inputs a target)"
  FUZZ_BUILD=$REPO/build-asan scripts/fuzz.sh check
}

# The concurrent cases are the integration suites named Concurrent…; only
# they, and what they need, are built with ThreadSanitizer. ctest takes one
# name pattern, so a filter narrows them by what follows that prefix.
stage_tsan() {
  need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  need_node_modules
  say "thread sanitizer build (the concurrent cases)"
  build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
    -DTARNWICK_SANITIZE=thread -- tarnwick tarnwick_integration
  say "concurrent cases under the thread sanitizer"
  ctest_run build-tsan "^integration\.Concurrent.*${TEST_FILTER:-}"
}

# The Windows build and its tests under Wine, in a script of its own that
# also runs alone.
stage_windows() {
  scripts/windows.sh
}

stage_e2e() {
  once stage_build
  need_packages "${TEST_PACKAGES[@]}"
  if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
    say "page tests in Chromium"
    TARNWICK_BINARY=$REPO/build/tarnwick node_tests 180000 tests/e2e/
  fi
}

declare -A ran=()
# Runs a step the first time it is asked for in this run only.
once() {
  [ -z "${ran[$1]:-}" ] || return 0
  ran[$1]=1
  "$1"
}

for name in "${names[@]}"; do
  once "stage_$name"
done
say "passed: ${names[*]}"
