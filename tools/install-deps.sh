#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent), and
# any extra packages named on the command line. python3-matplotlib and
# python3-pytest serve the chart previewer (tools/chart_preview.py, the
# --charts option of tools/run-example.sh) and its test.
# Another install (a second terminal, unattended upgrades) may hold the
# package manager's lock: wait for it, up to ten minutes, instead of failing.
# Everything this script and the package manager print goes to standard error,
# so that a caller's standard output carries only its own result.
set -euo pipefail
exec 1>&2

packages=(cmake g++ make pkg-config googletest libgtest-dev r-mathlib libblas-dev clang libclang-rt-14-dev
          python3-matplotlib python3-pytest "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
lock_wait_seconds=600

# Runs apt-get with its arguments; while it fails only because another
# process holds one of apt's locks, says so in one line and tries again.
# apt-get's own complaints about the lock are not repeated on every try.
apt_get() {
  local start=$SECONDS err rc
  err=$(mktemp)
  while true; do
    rc=0
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get "$@" 2>"$err" || rc=$?
    if ((rc != 0)) && grep -q "Could not get lock\|Unable to lock" "$err" &&
       ((SECONDS - start < lock_wait_seconds)); then
      echo "install-deps: another package install holds the package manager's lock; waiting ($((SECONDS - start)) s so far)..."
      sleep 5
      continue
    fi
    cat "$err"
    rm -f "$err"
    return "$rc"
  done
}

apt_get update -qq
apt_get install -y -qq "${missing[@]}"
