# Helpers of the set-up scripts, sourced by them (not run on its own).

# Runs a command as root: directly when the script runs as root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# True when systemd manages this machine's services: it runs as PID 1 and has come up.
# Containers and most CI runners have no systemd; there the scripts start the services by
# hand.
systemd_runs() {
  [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ] || return 1
  case "$(systemctl is-system-running 2>/dev/null)" in
    running | degraded | starting | initializing | maintenance) return 0 ;;
    *) return 1 ;;
  esac
}
