#!/usr/bin/env bash
# Runs the local MariaDB that the server and the tests use: through systemd where systemd
# runs, else by hand (containers, CI). Runs as root, or as a user with sudo.
# usage: scripts/mariadb.sh COMMAND
#   start               starts the server when it does not answer (by hand: initialising an
#                       empty data directory first), makes the server's account with its
#                       rights on the sample database, and (re)loads the sample database
#                       when the sample files changed since the last load
#   stop                shuts the server down
#   status              prints whether the server answers (exit status 0 when it does)
#   load [DATABASE]     drops and recreates a database (default: the sample database) from
#                       the sample; any other database is a private copy for tests: the
#                       account gets every right on that copy alone
#   drop DATABASE       drops such a copy and takes the account's rights on it back
#   account NAME        makes (or resets) another account for the server, with the password
#                       read from standard input and the server's rights on the sample
#                       database
#   drop-account NAME   drops such an account
#   sql                 runs the statements on standard input as the server's administrator
#                       (for tests that change server-wide settings)
# A server's account has on the sample database only what the server uses: SELECT, INSERT,
# UPDATE, DELETE and LOCK TABLES; and CREATE TEMPORARY TABLES, which only the test suite
# uses (scratch tables in a session of its own).
# Environment (defaults): TOLVA_DB_HOST (127.0.0.1), TOLVA_DB_PORT (3306), TOLVA_DB_USER (tolva),
# TOLVA_DB_PASSWORD (tolva-pw), TOLVA_DB_NAME (pelmo), TOLVA_DB_DATADIR (/var/lib/mysql),
# TOLVA_DB_WAIT (seconds to wait for the server, 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/system.sh"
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

server_rights="SELECT, INSERT, UPDATE, DELETE, LOCK TABLES, CREATE TEMPORARY TABLES"

die() { echo "mariadb.sh: $*" >&2; exit 1; }

# Administration goes through the local socket as the system's root account (unix_socket
# authentication), so it works before any password exists.
admin() { as_root mariadb --protocol=socket --socket="$socket" -uroot "$@"; }
answers() { as_root mariadb-admin --protocol=socket --socket="$socket" -uroot ping >/dev/null 2>&1; }

server_user() {
  if id mysql >/dev/null 2>&1; then echo mysql; else echo root; fi
}

wait_until() {  # wait_until up|down
  local i=0 limit=$((wait_s * 5))
  while [ $i -lt $limit ]; do
    if [ "$1" = up ] && answers; then return 0; fi
    if [ "$1" = down ] && ! answers && ! as_root test -e "$pidfile"; then return 0; fi
    sleep 0.2; i=$((i + 1))
  done
  return 1
}

sample_digest() {
  cat "$root/sample/schema.sql" "$root/sample/generate.py" | sha256sum | cut -d' ' -f1
}

check_name() {
  [[ "$1" =~ ^[A-Za-z0-9_]+$ ]] || die "bad database name: $1"
}

# A database name as a GRANT takes it: "_" and "%" would otherwise match any character.
grant_name() { local n="${1//_/\\_}"; echo "\`${n//%/\\%}\`"; }

# Runs one statement for both host forms of account $1: TCP from 127.0.0.1 and the socket
# ("localhost"); the word ACCOUNT in statement $2 stands for the account.
for_account() {
  local h account status=0
  for h in 127.0.0.1 localhost; do
    account="'${1//\'/\'\'}'@'$h'"
    # On standard input, so that a password never shows in the process list.
    admin <<<"${2%%ACCOUNT*}$account${2#*ACCOUNT}" || status=1
  done
  return $status
}

# Creates (or recreates) database $1 from the sample: schema, then the generated rows.
load_database() {
  local name="$1"
  check_name "$name"
  command -v python3 >/dev/null || die "python3 is needed to generate the sample rows"
  admin -e "DROP DATABASE IF EXISTS \`$name\`;
            CREATE DATABASE \`$name\` CHARACTER SET tis620 COLLATE tis620_thai_ci;"
  { cat "$root/sample/schema.sql"; python3 "$root/sample/generate.py"; } |
    admin --default-character-set=tis620 "$name" || die "loading the sample into $name failed"
}

ensure_account() {  # ensure_account NAME PASSWORD
  local q="${2//\\/\\\\}"
  q="'${q//\'/\'\'}'"
  for_account "$1" "CREATE USER IF NOT EXISTS ACCOUNT IDENTIFIED BY $q" &&
    for_account "$1" "ALTER USER ACCOUNT IDENTIFIED BY $q" &&
    # Earlier set-ups granted every right on every database; none is left at that level.
    for_account "$1" "REVOKE ALL PRIVILEGES ON *.* FROM ACCOUNT" &&
    for_account "$1" "GRANT $server_rights ON $(grant_name "$dbname").* TO ACCOUNT" ||
    die "setting up the account $1 failed"
}

start_by_hand() {
  local owner; owner="$(server_user)"
  as_root mkdir -p "$rundir" "$datadir"
  as_root chown "$owner" "$rundir" "$datadir"
  if ! as_root test -d "$datadir/mysql"; then
    local log; log="$(mktemp "${TMPDIR:-/tmp}/tolva-install-db.XXXXXX")"
    as_root mariadb-install-db --user="$owner" --datadir="$datadir" \
      --auth-root-authentication-method=socket >"$log" 2>&1 ||
      die "mariadb-install-db failed (see $log)"
    rm -f "$log"
  fi
  # mariadbd-safe restarts the server after a crash; the server binds TCP on 127.0.0.1 only.
  as_root sh -c 'nohup mariadbd-safe "$@" >/dev/null 2>&1 &' mariadbd-safe \
    --user="$owner" --datadir="$datadir" --socket="$socket" --pid-file="$pidfile" \
    --port="$port" --bind-address=127.0.0.1 --log-error="$logfile"
}

start() {
  if ! answers; then
    if systemd_runs; then
      as_root systemctl start mariadb || die "systemctl start mariadb failed (journalctl -u mariadb)"
    else
      start_by_hand
    fi
    wait_until up || die "server did not answer within ${wait_s}s (see $logfile or journalctl -u mariadb)"
  fi
  ensure_account "$user" "$password"
  local digest; digest="$(sample_digest)"
  if [ "$(as_root cat "$stampfile" 2>/dev/null)" != "$digest" ] ||
     ! admin -N -e "SELECT 1 FROM \`$dbname\`.opdconfig LIMIT 1" >/dev/null 2>&1; then
    load_database "$dbname"
    echo "$digest" | as_root tee "$stampfile" >/dev/null
  fi
}

stop() {
  answers || return 0
  if systemd_runs; then
    as_root systemctl stop mariadb || die "systemctl stop mariadb failed"
  else
    as_root mariadb-admin --protocol=socket --socket="$socket" -uroot shutdown >/dev/null 2>&1 || true
  fi
  wait_until down || die "server did not stop within ${wait_s}s"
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
    if [ "$name" = "$dbname" ]; then
      sample_digest | as_root tee "$stampfile" >/dev/null
    else
      for_account "$user" "GRANT ALL PRIVILEGES ON $(grant_name "$name").* TO ACCOUNT" ||
        die "granting $user its rights on $name failed"
    fi ;;
  drop)
    [ -n "${2:-}" ] || die "usage: $0 drop database"
    check_name "$2"
    [ "$2" != "$dbname" ] || die "$2 is the sample database, not a copy"
    answers || die "server is not running (scripts/mariadb.sh start)"
    admin -e "DROP DATABASE IF EXISTS \`$2\`"
    # The account's rights outlive the database unless they are taken back.
    for_account "$user" "REVOKE ALL PRIVILEGES ON $(grant_name "$2").* FROM ACCOUNT" 2>/dev/null ||
      true ;;
  account)
    [ -n "${2:-}" ] || die "usage: $0 account NAME < password"
    answers || die "server is not running (scripts/mariadb.sh start)"
    IFS= read -r account_password || [ -n "$account_password" ] || die "no password on standard input"
    ensure_account "$2" "$account_password" ;;
  drop-account)
    [ -n "${2:-}" ] || die "usage: $0 drop-account NAME"
    [ "$2" != "$user" ] || die "$2 is the account of scripts/mariadb.sh start"
    answers || die "server is not running (scripts/mariadb.sh start)"
    for_account "$2" "DROP USER IF EXISTS ACCOUNT" ;;
  sql)
    answers || die "server is not running (scripts/mariadb.sh start)"
    admin ;;
  *) echo "usage: $0 start|stop|status|load [DATABASE]|drop DATABASE|account NAME|drop-account NAME|sql" >&2
     exit 2 ;;
esac
