#!/usr/bin/env bash
# Starts the Firebird 3 server on 127.0.0.1:3050 when it is not already listening.
# No systemd runs on the build machines, so the guardian is started by hand as the
# firebird user.
set -euo pipefail

escutando() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

if escutando; then exit 0; fi

mkdir -p /run/firebird3.0
chown firebird:firebird /run/firebird3.0
su -s /bin/sh firebird -c "/usr/sbin/fbguard -daemon -forever"

for _ in $(seq 1 100); do
  if escutando; then exit 0; fi
  sleep 0.1
done
echo "O servidor Firebird não respondeu em 127.0.0.1:3050" >&2
exit 1
