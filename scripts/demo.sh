#!/usr/bin/env bash
# One command from a fresh clone to a running server: installs the Debian packages,
# starts the local MariaDB (with the sample hospital database) and RabbitMQ, builds,
# and runs the server's main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/services.sh" start
"$root/scripts/build.sh"
if [ -x "$root/build/host/tolva-keld" ]; then
  exec "$root/build/host/tolva-keld" "$@"
fi
echo "The server program is not built yet; the libraries and tests are in $root/build."
