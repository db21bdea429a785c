#!/bin/sh
# Runs the planted-fault target in a fresh directory. For a fault, passes only
# if the driver failed and wrote the failing input (first byte 'B') to
# crash-<n>; for "none", only if the driver passed.
#   driver_check.sh BINARY MODE [DRIVER_FLAGS...]
set -u
binary=$1 mode=$2
shift 2
dir=driver-check-$mode
rm -rf "$dir" && mkdir -p "$dir/corpus" && cd "$dir" || exit 1
printf AAAA >corpus/seed
if VELMOR_DRIVER_CHECK=$mode "$binary" -runs=20000 -seed=1 "$@" corpus; then
  [ "$mode" = none ] && exit 0
  echo "driver_check: the $mode fault was not reported" >&2
  exit 1
fi
[ "$mode" = none ] && { echo "driver_check: a clean target failed" >&2; exit 1; }
for f in crash-*; do
  [ -f "$f" ] && [ "$(head -c 1 "$f")" = B ] && { echo "driver_check: $mode reported, input in $f"; exit 0; }
done
echo "driver_check: no crash-<n> file holding the failing input" >&2
exit 1
