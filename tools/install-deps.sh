#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent).
# Another install (a second terminal, unattended upgrades) may hold the
# package manager's lock: wait for it, up to ten minutes, instead of failing.
set -euo pipefail

packages=(cmake g++ make pkg-config googletest libgtest-dev r-mathlib libblas-dev clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
lock_wait_seconds=600

# Runs apt-get with its arguments; while it fails only because another
# process holds one of apt's locks, says so and tries again.
apt_get() {
  local start=$SECONDS err rc
  err=$(mktemp)
  while true; do
    rc=0
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get "$@" 2> >(tee "$err" >&2) || rc=$?
    wait  # the tee above has written everything
    if ((rc == 0)); then
      rm -f "$err"
      return 0
    fi
    if grep -q "Could not get lock\|Unable to lock" "$err" && ((SECONDS - start < lock_wait_seconds)); then
      echo "install-deps: another package install holds the package manager's lock; waiting ($((SECONDS - start)) s so far)..." >&2
      sleep 5
      continue
    fi
    rm -f "$err"
    return "$rc"
  done
}

apt_get update -qq
apt_get install -y -qq "${missing[@]}"
