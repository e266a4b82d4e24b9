#!/usr/bin/env bash
# The test command: installs what is missing, starts Firebird, builds and runs every test.
# Usage: scripts/test.sh [extra cmake options, e.g. -DSANITIZE=address]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/firebird.sh

BUILD="${BUILD_DIR:-build}"
# Release, as the package is built: the tests run the code that ships, and the package's test
# (tests/sistema) builds its package from this build's compiler output: both go through
# ccache with a cache of this build's own, so the package's build compiles only what differs
# (the fixed configuration directory, the service's main without the dialogs) and a clean
# checkout still compiles everything once.
export CCACHE_DIR="$(realpath -m "$BUILD")/ccache"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
cmake --build "$BUILD" --parallel "$(nproc)"
# Suites that share the Firebird server run as separate processes; keep the load moderate.
ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" --timeout 600
