#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need (only those
# missing). Run as root on Debian 12.
set -euo pipefail

PACOTES=(
  build-essential cmake ninja-build pkg-config ccache
  googletest libgtest-dev libgmock-dev
  firebird-dev firebird3.0-server firebird3.0-utils
  libpcre2-dev libpugixml-dev libcurl4-openssl-dev libssl-dev libfmt-dev
  qt6-base-dev libcpp-httplib-dev libxml2-dev libpq-dev postgresql
  tinyproxy xvfb xauth fonts-dejavu-core
  systemd lintian
)
# systemd for systemd-analyze, which the tests run on the unit that -INSTALL writes, and for
# the package's test, which boots it in namespaces (../shared/tools/systemd-container); lintian
# checks the packages that scripts/pacote.sh builds.

faltando=()
for pacote in "${PACOTES[@]}"; do
  dpkg-query -W -f='${Status}' "$pacote" 2>/dev/null | grep -q "install ok installed" || faltando+=("$pacote")
done

if ((${#faltando[@]})); then
  echo "Instalando: ${faltando[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # With the recommended packages, as the suite is tested; the dialogs' tests measure text,
  # so a font is named explicitly too.
  apt-get install -y -qq "${faltando[@]}"
fi
