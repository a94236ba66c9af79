#!/usr/bin/env bash
# One command from a fresh clone to a server answering a real request: installs the Debian
# packages, starts the local MariaDB (with the sample hospital database) and RabbitMQ with
# STOMP, builds, writes the configuration file (the database password encrypted with
# tolva-password) into a directory of the build tree, starts the server on its console and
# lets a sample peer request one patient, whose answer tables are printed decoded.
#
# usage: scripts/demo.sh [--etc] [--cid CID]
#   --etc      write the configuration to /etc/QYX-WIN32.INI instead of build/demo/windir
#   --cid CID  the patient to request (default 3100000000250: 25 answerable visits)
#
# On a terminal the server takes the screen; press Enter twice to stop it, and the decoded
# answer is printed afterwards. Without a terminal the server runs in a tmux session, its
# screen is printed after the answer, and the demo stops it and ends by itself.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cid=3100000000250
windir="$root/build/demo/windir"
while [ $# -gt 0 ]; do
  case "$1" in
    --etc) windir=/etc ;;
    --cid) cid="$2"; shift ;;
    *) echo "usage: $0 [--etc] [--cid CID]" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/install-deps.sh"
"$root/scripts/services.sh" start
"$root/scripts/build.sh"

server="$root/build/host/tolva-keld"
[ -x "$server" ] || { echo "demo.sh: $server was not built" >&2; exit 1; }
work="$root/build/demo"
mkdir -p "$work"
ini="$work/QYX-WIN32.INI"
log="$work/tolva-keld.log"
answer="$work/answer.txt"

# The database account that scripts/mariadb.sh made; the password goes in encrypted.
db_user="${TOLVA_DB_USER:-tolva}"
db_password="${TOLVA_DB_PASSWORD:-tolva-pw}"
settings="[SECURITY]
DB_SERVER=${TOLVA_DB_HOST:-127.0.0.1}
DB_NAME=${TOLVA_DB_NAME:-pelmo}
USERNAME=$db_user
DB_TYPE=mysql-4.1
BROKER_HOST=${TOLVA_STOMP_HOST:-127.0.0.1}
BROKER_LOGIN=${TOLVA_BROKER_LOGIN:-pel}
LOG_TARGET=file:$log"
printf '%s\n' "$settings" >"$ini.new"
encrypted="$(printf '%s\n' "$db_password" | "$root/build/tools/tolva-password" --config "$ini.new")"
printf '%s\nPASSWORD=%s\n' "$settings" "$encrypted" >"$ini.new"
chmod 600 "$ini.new"
if [ "$windir" = "$work/windir" ]; then
  mkdir -p "$windir"
  mv "$ini.new" "$windir/QYX-WIN32.INI"
else
  # /etc belongs to root; the file stays the user's, who runs the server and must read it.
  . "$root/scripts/system.sh"
  as_root install -m 600 -o "$(id -un)" "$ini.new" "$windir/QYX-WIN32.INI"
  rm -f "$ini.new"
fi
ini="$windir/QYX-WIN32.INI"
echo "Configuration: $ini"

peer() {
  /usr/bin/python3 "$root/scripts/sample-request.py" --cid "$cid" \
    --login "${TOLVA_BROKER_LOGIN:-pel}" --decoder "$root/build/tools/tolva-decode" "$@"
}

if [ -t 0 ] && [ -t 1 ]; then
  echo "The server takes this screen now; a sample peer requests patient $cid."
  echo "Rows 13 and 14 show the request and the response; press Enter twice to stop the server."
  sleep 3
  peer >"$answer" 2>&1 &
  peer_pid=$!
  WINDIR="$windir" "$server" || true
  wait "$peer_pid" || true
  clear
  cat "$answer"
  echo "(the answer above is also in $answer; the server's log is $log)"
  exit 0
fi

# No terminal: the server gets one from tmux; the demo ends by itself.
session="keld-demo-$$"
tmux -L "$session" new-session -d -x 120 -y 30 "WINDIR='$windir' '$server'; sleep 5"
stop_server() { tmux -L "$session" kill-server 2>/dev/null || true; }
trap stop_server EXIT
status=0
peer --timeout 180 || status=$?
echo
echo "== The server's console:"
tmux -L "$session" capture-pane -p | sed -e 's/[[:space:]]*$//' | sed -e '/^$/d'
# Two Enters: the first stops the service, the second ends the process.
tmux -L "$session" send-keys Enter
sleep 1
tmux -L "$session" send-keys Enter
sleep 2
exit "$status"
