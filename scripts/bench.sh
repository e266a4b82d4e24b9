#!/usr/bin/env bash
# The benchmarks: drain (service against the database floor and a hand-written peer), latency,
# memory, stop time, 1, 100 and 1,000 databases on one service (escala: start, idle CPU,
# threads, RSS idle / after a burst / a minute later, drain, stop), the start and idleness alone
# with another executable in turns (inicio), stops at random moments of
# bursts (paradasRajada), recovery after a fault (database down at start, cut link, endpoint
# outage, endpoint outage while rows keep arriving), re-sent blocks after kills (reenvio), peak
# memory with a 10 MB text in a block (textoGrande), drain over a delayed link against the
# per-row floor (enlace); ends with the table of measures and goals. The scale modes copy one
# database file made from the reference schema (its page cache cut to 100 pages) once per
# database.
# Run as root on a machine with the project's packages (scripts/deps.sh); prints figures.
# Usage: scripts/bench.sh [drenagem|latencia|memoria|parada|escala|inicio|paradasRajada|recuperacao|reenvio|textoGrande|enlace|tudo]
#        [--linhas N] [--rodadas N] [--comparar OUTRO_EXECUTAVEL]
#        [--bancos N] [--paradas N] [--executavel SERVICO] [--timeoutConexao S] [--rajadas N]
#        e.g. scripts/bench.sh paradasRajada --bancos 300 --paradas 100 --executavel build-asan/src/service/TrivoLogErrorTransfer
#        BUILD_DIR chooses the build directory (default build-bench); extra cmake options in
#        CMAKE_OPCOES, e.g. CMAKE_OPCOES=-DTRIVO_WITH_QT=OFF for the headless service.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/firebird.sh
BUILD="${BUILD_DIR:-build-bench}"
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_OPCOES:-} >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)" --target benchTransfer benchPisoSql TrivoLogErrorTransfer TrivoLogErrorCollector

# The hand-written peer runs on node with the node-firebird driver from npm, kept in the build
# directory. Without them the drain still runs and the peer's row says why it is missing.
PAR="$BUILD/bench/par"
mkdir -p "$PAR"
if command -v npm >/dev/null && [ ! -d "$PAR/node_modules/node-firebird" ]; then
  npm install --prefix "$PAR" --no-audit --no-fund --silent node-firebird@2.17.1 || true
fi
NODE_PATH="$(cd "$PAR" && pwd)/node_modules"
export NODE_PATH
"$BUILD/bench/benchTransfer" "${@:-tudo}"
