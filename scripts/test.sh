#!/usr/bin/env bash
# The test command: installs what is missing, starts Firebird, builds and runs every test.
# Usage: scripts/test.sh [extra cmake options, e.g. -DSANITIZE=address]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/firebird.sh

BUILD="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD" -G Ninja "$@"
cmake --build "$BUILD" --parallel "$(nproc)"
# Suites that share the Firebird server run as separate processes; keep the load moderate.
ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" --timeout 600
