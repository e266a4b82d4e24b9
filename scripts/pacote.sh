#!/usr/bin/env bash
# Builds the Debian packages (without the tests and the benchmarks) and checks them with
# lintian. Usage: scripts/pacote.sh [extra cmake options, e.g. -DTRIVO_WITH_QT=OFF
#                                    -DTRIVO_VERSAO_PACOTE=1.1.1]
# BUILD_DIR chooses the build directory (default build-pacote); the .deb files end up there.
# SEM_LINTIAN=1 leaves the lintian check to the caller (the package's test runs it while it
# installs the package).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${BUILD_DIR:-build-pacote}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRIVO_BUILD_TESTS=OFF -DTRIVO_BUILD_BENCH=OFF \
  -DTRIVO_DIRETORIO_CONFIGURACAO=/etc/TrivoLogErrorTransfer "$@" >/dev/null
cmake --build "$BUILD" --parallel "${JOBS:-$(nproc)}"
rm -f "$BUILD"/*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
ls "$BUILD"/*.deb
if [ -z "${SEM_LINTIAN:-}" ] && command -v lintian >/dev/null; then
  # Errors fail the build; the warnings that stay are explained in the README.
  lintian --fail-on error "$BUILD"/*.deb
fi
