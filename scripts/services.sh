#!/usr/bin/env bash
# Starts (or stops) the local MariaDB and RabbitMQ that the server and the tests use.
# usage: scripts/services.sh start|stop
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
action="${1:-start}"
for s in mariadb rabbitmq; do
  if [ -x "$here/$s.sh" ]; then
    "$here/$s.sh" "$action"
  fi
done
