#!/bin/sh
# Runs a command in a private network namespace of its own, with loopback up,
# so that it may bind the relay's real ports beside anything else on the
# host. Exits 77 (CTest's "skipped") with the reason where that cannot be done.
if [ "$(id -u)" != 0 ]; then
  echo "skipped: a private network namespace needs root"
  exit 77
fi
if ! unshare -n true 2>/dev/null; then
  echo "skipped: unshare -n does not work here"
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
