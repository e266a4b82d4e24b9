#!/usr/bin/env bash
# The benchmarks: drain (service against the database floor), latency, memory, stop time,
# recovery after a fault (database down at start, cut link, endpoint outage), re-sent blocks
# after kills (reenvio), peak memory with a 10 MB text in a block (textoGrande).
# Run as root on a machine with the project's packages (scripts/deps.sh); prints figures.
# Usage: scripts/bench.sh [drenagem|latencia|memoria|parada|recuperacao|reenvio|textoGrande|tudo]
#        [--linhas N] [--rodadas N] [--comparar OUTRO_EXECUTAVEL]
#        BUILD_DIR chooses the build directory (default build-bench); extra cmake options in
#        CMAKE_OPCOES, e.g. CMAKE_OPCOES=-DTRIVO_WITH_QT=OFF for the headless service.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/firebird.sh
BUILD="${BUILD_DIR:-build-bench}"
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_OPCOES:-} >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)" --target benchTransfer benchPisoSql TrivoLogErrorTransfer TrivoLogErrorCollector
"$BUILD/bench/benchTransfer" "${@:-tudo}"
