#!/bin/sh
# Another local user prepares the places where the relay would keep its
# single-instance marker when XDG_RUNTIME_DIR is unset: the toolkit's
# runtime-UID fallback and lanvoy-UID, both made first and owned by them,
# and a lock file of theirs in the shared temporary directory itself. The
# relay must still start, use none of them, and say once that it runs
# without a marker. Needs root (to make another user's files) and a network
# namespace of its own (run-in-netns.sh), as it binds the real ports.
# Usage: InstanceMarker_test.sh PATH-TO-lanvoyd
relay=$1
uid=$(id -u)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 1777 "$tmp"
for dir in "runtime-$(id -un)" "lanvoy-$uid"; do
  mkdir -m 0700 "$tmp/$dir" && chown 65534:65534 "$tmp/$dir"
done
printf 'x\n' >"$tmp/CorvaleLanvoyForSiteServer.lock"
chown 65534:65534 "$tmp/CorvaleLanvoyForSiteServer.lock"

env -u XDG_RUNTIME_DIR TMPDIR="$tmp" timeout -s TERM 3 "$relay" --config "$tmp/own.ini" \
  </dev/null >"$tmp/out" 2>"$tmp/err"
rc=$?
failed=0
# 124: it ran until timeout ended it (SIGTERM, a clean stop).
if [ "$rc" != 124 ] || grep -q "another copy" "$tmp/err"; then
  echo "FAIL: lanvoyd did not keep running (status $rc)"
  failed=1
fi
if [ "$(grep -c '已就绪' "$tmp/out")" != 2 ]; then
  echo "FAIL: lanvoyd did not open both endpoints"
  failed=1
fi
if [ -d "/run/user/$uid" ]; then
  echo "note: /run/user/$uid exists; the marker may live there"
elif [ "$(grep -c '不使用单实例标记继续运行' "$tmp/out")" != 1 ]; then
  echo "FAIL: the start without a marker was not logged once"
  failed=1
fi
# The other user's files are as they were, and nothing is in their folders.
if [ -n "$(ls -A "$tmp/lanvoy-$uid")" ] || [ -n "$(ls -A "$tmp/runtime-$(id -un)")" ] ||
   [ "$(cat "$tmp/CorvaleLanvoyForSiteServer.lock")" != x ]; then
  echo "FAIL: the other user's files were used"
  failed=1
fi
[ "$failed" = 0 ] || { ls -laR "$tmp"; echo "stdout:"; cat "$tmp/out"; echo "stderr:"; cat "$tmp/err"; }
exit "$failed"
