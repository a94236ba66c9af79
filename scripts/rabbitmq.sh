#!/usr/bin/env bash
# Starts, stops or reports the local RabbitMQ broker with its STOMP adapter: through systemd
# where systemd runs, else by hand (containers, CI). Runs as root, or as a user with sudo.
# "start" is idempotent: it enables the STOMP plugin, starts the node (or its application
# after `rabbitmqctl stop_app`), waits until STOMP answers on TOLVA_STOMP_HOST:TOLVA_STOMP_PORT
# and makes sure the server's broker user (TOLVA_BROKER_LOGIN, default "pel") exists on vhost
# "/" with the rights the protocol needs and no others (see README, "The broker login"): the
# rights of an existing user are set to exactly these.
# Quiet on success; on failure it says what it waited for and where the broker logs are.
# usage: scripts/rabbitmq.sh start|stop|status
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/system.sh"

host="${TOLVA_STOMP_HOST:-127.0.0.1}"
port="${TOLVA_STOMP_PORT:-61613}"
login="${TOLVA_BROKER_LOGIN:-pel}"           # user name and password are the same word
wait_seconds="${TOLVA_RABBITMQ_WAIT:-120}"   # Erlang start-up is slow on a busy machine

# The login's rights on vhost "/": publishing on topics (exchange amq.topic), and subscribing
# to them (RabbitMQ makes each subscription a queue "stomp-subscription-..." bound to
# amq.topic: declaring it is configure, binding is write on the queue and read on the
# exchange, consuming is read).
rights_configure='^stomp-subscription-.*'
rights_write='^(amq\.topic|stomp-subscription-.*)$'
rights_read='^(amq\.topic|stomp-subscription-.*)$'

die() { echo "rabbitmq.sh: $*" >&2; exit 1; }

# True when something on host:port answers a STOMP CONNECT with a frame (CONNECTED or ERROR).
stomp_answers() {
  timeout 3 bash -c '
    exec 3<>"/dev/tcp/$0/$1" || exit 1
    printf "CONNECT\naccept-version:1.2\nhost:/\nlogin:%s\npasscode:%s\n\n\0" "$2" "$2" >&3
    IFS= read -r -t 2 line <&3 || exit 1
    exec 3>&-
    [ "$line" = CONNECTED ] || [ "$line" = ERROR ]
  ' "$host" "$port" "$login" 2>/dev/null
}

node_running() { as_root rabbitmqctl -q ping >/dev/null 2>&1; }
app_running() { as_root rabbitmqctl -q await_startup --timeout 5 >/dev/null 2>&1; }

wait_until() {  # wait_until <what> <command...>
  local what="$1"; shift
  local deadline=$((SECONDS + wait_seconds))
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      die "gave up after ${wait_seconds}s waiting for $what (see /var/log/rabbitmq/)"
    fi
    sleep 1
  done
}

ensure_user() {
  if ! as_root rabbitmqctl -q list_users 2>/dev/null | awk '{print $1}' | grep -qx "$login"; then
    as_root rabbitmqctl -q add_user "$login" "$login" >/dev/null 2>&1 ||
      as_root rabbitmqctl -q list_users 2>/dev/null | awk '{print $1}' | grep -qx "$login" ||
      die "could not create broker user '$login'"
  elif ! as_root rabbitmqctl -q authenticate_user "$login" "$login" >/dev/null 2>&1; then
    as_root rabbitmqctl -q change_password "$login" "$login" >/dev/null || die "could not reset '$login'"
  fi
  as_root rabbitmqctl -q set_permissions -p / "$login" \
    "$rights_configure" "$rights_write" "$rights_read" >/dev/null ||
    die "could not grant '$login' its rights on vhost /"
}

start() {
  if ! node_running; then
    as_root rabbitmq-plugins -q enable --offline rabbitmq_stomp >/dev/null ||
      die "could not enable rabbitmq_stomp"
    if systemd_runs; then
      as_root systemctl start rabbitmq-server ||
        die "systemctl start rabbitmq-server failed (journalctl -u rabbitmq-server)"
    else
      as_root rabbitmq-server -detached >/dev/null 2>&1 || die "rabbitmq-server -detached failed"
    fi
    wait_until "the RabbitMQ node to start" node_running
  fi
  # A node left by `rabbitmqctl stop_app` answers ping but runs no broker.
  as_root rabbitmqctl -q await_startup --timeout 2 >/dev/null 2>&1 ||
    as_root rabbitmqctl -q start_app >/dev/null 2>&1 || true
  wait_until "the RabbitMQ application to start" app_running
  if ! as_root rabbitmq-plugins -q is_enabled rabbitmq_stomp >/dev/null 2>&1; then
    as_root rabbitmq-plugins -q enable rabbitmq_stomp >/dev/null ||
      die "could not enable rabbitmq_stomp"
  fi
  ensure_user
  wait_until "STOMP to answer on $host:$port" stomp_answers
}

stop() {
  node_running || return 0
  if systemd_runs; then
    as_root systemctl stop rabbitmq-server || die "systemctl stop rabbitmq-server failed"
  else
    as_root rabbitmqctl -q stop >/dev/null 2>&1 || die "rabbitmqctl stop failed"
  fi
}

status() {
  if stomp_answers; then
    echo "running (STOMP on $host:$port)"
  elif node_running; then
    echo "node up, STOMP not answering on $host:$port"; return 3
  else
    echo "stopped"; return 3
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
