#!/usr/bin/env bash
# Builds Tarnwick (release) and runs it; arguments go to the program.
#   ./run.sh                         app window
#   ./run.sh -browser some/folder    in the default browser
source "$(dirname "$0")/scripts/setup.sh"
need_packages "${BUILD_PACKAGES[@]}"
need_node_modules
build build -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
exec build/tarnwick "$@"
