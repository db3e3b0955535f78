#!/usr/bin/env bash
# Builds Tarnwick and runs every test: unit and integration tests (release,
# then under AddressSanitizer and UndefinedBehaviorSanitizer), a short load
# test, the concurrent cases under ThreadSanitizer, the short fuzz runs,
# the Windows cross-build with its unit tests under Wine, and the page tests
# in a real browser.
source "$(dirname "$0")/scripts/setup.sh"
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
need_node_modules

# Tests never see the user's own settings.
TEST_HOME=$(mktemp -d)
trap 'rm -rf "$TEST_HOME"' EXIT
export HOME=$TEST_HOME XDG_CONFIG_HOME=$TEST_HOME/config XDG_DATA_HOME=$TEST_HOME/data \
  XDG_CACHE_HOME=$TEST_HOME/cache

say "formatting"
git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' |
  xargs -0 -r clang-format --dry-run --Werror
say "layer order of the includes"
scripts/layers.sh

say "release build"
build build -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON
say "unit and integration tests"
ctest --test-dir build --no-tests=error --output-on-failure -j2
say "load test (short)"
LOAD_SECONDS=5 WARMUP_SECONDS=2 CHURN_SECONDS=3 bench/load.sh build/tarnwick
say "Debian package"
tests/linux/deb.sh build

# One clang build serves both the sanitizer test run and the fuzz targets,
# which saves building everything a third time.
say "sanitizer build (address, undefined) with the fuzz targets"
CC=clang-14 CXX=clang++-14 build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=address,undefined -DTARNWICK_FUZZ=ON
say "unit and integration tests under the sanitizers"
ctest --test-dir build-asan --no-tests=error --output-on-failure -j2

say "fuzzing (a fixed number of inputs a target)"
FUZZ_BUILD=$REPO/build-asan scripts/fuzz.sh check

# The concurrent cases are the integration suites named Concurrent…; only
# they, and what they need, are built with ThreadSanitizer.
CONCURRENT_CASES='^integration\.Concurrent'
say "thread sanitizer build (the concurrent cases)"
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
  -DTARNWICK_SANITIZE=thread -- tarnwick tarnwick_integration
say "concurrent cases under the thread sanitizer"
ctest --test-dir build-tsan --no-tests=error --output-on-failure -j2 -R "$CONCURRENT_CASES"

# The Windows build and its unit tests under Wine, in a script of its own
# that also runs alone.
scripts/windows.sh

if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  say "page tests in Chromium"
  TARNWICK_BINARY=$REPO/build/tarnwick node --test --test-timeout=180000 tests/e2e/
fi
say "all tests passed"
