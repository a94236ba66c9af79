#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the local services need (iptables:
# the database tests drop a link's packets in the kernel, as a dead network path does;
# libnetfilter-queue-dev: they also delay and drop some, as a slow lossy path does), and the
# locales the tests use for thousands separators other than ",": de_DE.UTF-8 (".") and
# fr_FR.UTF-8 (a narrow no-break space, which TIS-620 lacks).
# Safe to run again: packages already present are not fetched twice. Runs as root, or as a
# user with sudo.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/system.sh"

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libmariadb-dev libgcrypt20-dev zlib1g-dev libspdlog-dev libcurl4-openssl-dev
  clang libclang-rt-dev
  mariadb-server mariadb-client rabbitmq-server
  liblz4-dev python3 python3-stomp tmux locales procps
  iptables libnetfilter-queue-dev
)
test_locales=(de_DE.UTF-8 fr_FR.UTF-8)

policy=/usr/sbin/policy-rc.d
policy_mark="# Written by the TOLVA Keld set-up for the length of one package installation."
# What an earlier version of this script wrote and left behind.
old_policy=$'#!/bin/sh\nexit 101'

# Removes the policy file that this run wrote (or, with `old`, one that an earlier version
# of this script left behind); any other one belongs to the machine (a container image, say)
# and stays.
remove_own_policy() {
  [ -f "$policy" ] || return 0
  if [ "${1:-}" = old ]; then
    [ "$(cat "$policy")" = "$old_policy" ] || return 0
  else
    grep -qxF "$policy_mark" "$policy" || return 0
  fi
  as_root rm -f "$policy"
}

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  export DEBIAN_FRONTEND=noninteractive
  # Without systemd, the packages' own scripts must not try to start their services: ours
  # start them by hand. The file goes again once the installation is over, so that later
  # packages of the machine start their services as usual.
  if ! systemd_runs && [ ! -e "$policy" ]; then
    trap remove_own_policy EXIT
    printf '#!/bin/sh\n%s\nexit 101\n' "$policy_mark" | as_root tee "$policy" >/dev/null
    as_root chmod +x "$policy"
  fi
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Generates the test locales the Debian way, so that a later locale-gen keeps them. The
# locales already there are kept as they are, not built again, so that programs running
# meanwhile never find one missing.
install_locales() {
  local locale line missing=0
  for locale in "${test_locales[@]}"; do
    locale -a 2>/dev/null | grep -qix "${locale/UTF-8/utf8}" && continue
    missing=1
    line="$locale UTF-8"
    if grep -qE "^# *$line\$" /etc/locale.gen; then
      as_root sed -i -E "s/^# *$line\$/$line/" /etc/locale.gen
    elif ! grep -qx "$line" /etc/locale.gen; then
      echo "$line" | as_root tee -a /etc/locale.gen >/dev/null
    fi
  done
  [ "$missing" -eq 0 ] || as_root locale-gen --keep-existing >/dev/null
}

remove_own_policy old
install_packages
install_locales
