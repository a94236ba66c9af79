#!/usr/bin/env bash
# Runs the local MariaDB that the server and the tests use, without systemd.
# usage: scripts/mariadb.sh start|stop|status|load [database]
#   start   starts the server when it does not answer (initialising an empty data directory),
#           creates the user and the database, and (re)loads the sample database when the
#           sample files changed since the last load
#   stop    shuts the server down
#   status  prints whether the server answers (exit status 0 when it does)
#   load    drops and recreates a database (default: the sample database) from the sample
# Environment (defaults): TOLVA_DB_HOST (127.0.0.1), TOLVA_DB_PORT (3306), TOLVA_DB_USER (tolva),
# TOLVA_DB_PASSWORD (tolva-pw), TOLVA_DB_NAME (pelmo), TOLVA_DB_DATADIR (/var/lib/mysql),
# TOLVA_DB_WAIT (seconds to wait for the server, 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
host="${TOLVA_DB_HOST:-127.0.0.1}"
port="${TOLVA_DB_PORT:-3306}"
user="${TOLVA_DB_USER:-tolva}"
password="${TOLVA_DB_PASSWORD:-tolva-pw}"
dbname="${TOLVA_DB_NAME:-pelmo}"
datadir="${TOLVA_DB_DATADIR:-/var/lib/mysql}"
wait_s="${TOLVA_DB_WAIT:-60}"
rundir=/run/mysqld
socket="$rundir/mysqld.sock"
pidfile="$rundir/mysqld.pid"
logfile="$datadir/tolva-mariadb.err"
stampfile="$datadir/tolva-sample.sha"

die() { echo "mariadb.sh: $*" >&2; exit 1; }

# Administration goes through the local socket as the system's root account (unix_socket
# authentication), so it works before any password exists.
admin() { mariadb --protocol=socket --socket="$socket" -uroot "$@"; }
answers() { mariadb-admin --protocol=socket --socket="$socket" -uroot ping >/dev/null 2>&1; }

server_user() {
  if id mysql >/dev/null 2>&1; then echo mysql; else echo root; fi
}

wait_until() {  # wait_until up|down
  local i=0 limit=$((wait_s * 5))
  while [ $i -lt $limit ]; do
    if [ "$1" = up ] && answers; then return 0; fi
    if [ "$1" = down ] && ! answers && [ ! -e "$pidfile" ]; then return 0; fi
    sleep 0.2; i=$((i + 1))
  done
  return 1
}

sample_digest() {
  cat "$root/sample/schema.sql" "$root/sample/generate.py" | sha256sum | cut -d' ' -f1
}

# Creates (or recreates) database $1 from the sample: schema, then the generated rows.
load_database() {
  local name="$1"
  [[ "$name" =~ ^[A-Za-z0-9_]+$ ]] || die "bad database name: $name"
  command -v python3 >/dev/null || die "python3 is needed to generate the sample rows"
  admin -e "DROP DATABASE IF EXISTS \`$name\`;
            CREATE DATABASE \`$name\` CHARACTER SET tis620 COLLATE tis620_thai_ci;"
  { cat "$root/sample/schema.sql"; python3 "$root/sample/generate.py"; } |
    admin --default-character-set=tis620 "$name" || die "loading the sample into $name failed"
}

ensure_account() {
  # Both host forms: TCP from 127.0.0.1 and the socket ("localhost").
  local q="'${password//\'/\'\'}'"
  admin -e "CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY $q;
            CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY $q;
            ALTER USER '$user'@'127.0.0.1' IDENTIFIED BY $q;
            ALTER USER '$user'@'localhost' IDENTIFIED BY $q;
            GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1';
            GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost';" \
    || die "creating user $user failed"
}

start() {
  if ! answers; then
    local owner; owner="$(server_user)"
    mkdir -p "$rundir" "$datadir"
    chown "$owner" "$rundir" "$datadir"
    if [ ! -d "$datadir/mysql" ]; then
      mariadb-install-db --user="$owner" --datadir="$datadir" --auth-root-authentication-method=socket \
        >"$datadir/tolva-install-db.log" 2>&1 || die "mariadb-install-db failed (see $datadir/tolva-install-db.log)"
    fi
    # mariadbd-safe restarts the server after a crash; the server binds TCP on 127.0.0.1 only.
    nohup mariadbd-safe --user="$owner" --datadir="$datadir" --socket="$socket" \
      --pid-file="$pidfile" --port="$port" --bind-address=127.0.0.1 --log-error="$logfile" \
      >/dev/null 2>&1 &
    wait_until up || die "server did not answer within ${wait_s}s (see $logfile)"
  fi
  ensure_account
  local digest; digest="$(sample_digest)"
  if [ "$(cat "$stampfile" 2>/dev/null)" != "$digest" ] ||
     ! admin -N -e "SELECT 1 FROM \`$dbname\`.opdconfig LIMIT 1" >/dev/null 2>&1; then
    load_database "$dbname"
    echo "$digest" >"$stampfile"
  fi
}

stop() {
  if answers; then
    mariadb-admin --protocol=socket --socket="$socket" -uroot shutdown >/dev/null 2>&1 || true
    wait_until down || die "server did not stop within ${wait_s}s"
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status)
    if answers; then echo "mariadb: running ($host:$port)"; else echo "mariadb: stopped"; exit 1; fi ;;
  load)
    answers || die "server is not running (scripts/mariadb.sh start)"
    name="${2:-$dbname}"
    load_database "$name"
    [ "$name" = "$dbname" ] && sample_digest >"$stampfile"
    true ;;
  *) echo "usage: $0 start|stop|status|load [database]" >&2; exit 2 ;;
esac
