#!/bin/sh
# The window program started where it cannot open its window, or with a
# command line it does not take: each case gives the environment, the
# arguments, the exit status and the one line on standard error (a
# grep -x pattern); standard output stays empty and Qt never aborts.
# Usage: WindowStart_test.sh PATH-TO-lanvoy
app=$1
failed=0
# The command line's texts in English (command-line-language.sh has the
# Chinese ones).
export LC_ALL=C.UTF-8
unset LANGUAGE
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# An X display that surely does not exist here.
nodisplay=:79
while [ -e "/tmp/.X11-unix/X${nodisplay#:}" ]; do nodisplay=":$(( ${nodisplay#:} + 1 ))"; done

check() {  # ENV-ASSIGNMENTS STATUS PATTERN ARGS...
  env_set=$1 want_rc=$2 want_err=$3
  shift 3
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $env_set timeout 20 "$app" "$@" \
    </dev/null >"$out" 2>"$err"
  rc=$?
  lines=$(wc -l <"$err")
  if [ "$rc" != "$want_rc" ] || [ "$lines" != 1 ] || ! grep -qx -- "$want_err" "$err" ||
     [ -s "$out" ]; then
    echo "FAIL: env $env_set lanvoy $*: status $rc (want $want_rc), stderr:"
    cat "$err"
    [ -s "$out" ] && { echo "stdout:"; cat "$out"; }
    failed=1
  fi
}

try="Try 'lanvoy --help' for more information."
nodisp='lanvoy: 没有图形显示 (DISPLAY 和 WAYLAND_DISPLAY 均未设置), 无法打开窗口; 不带窗口的中转请用 lanvoyd!'

check "" 1 "$nodisp"
check "DISPLAY=" 1 "$nodisp"
check "DISPLAY=$nodisplay" 1 "lanvoy: 无法连接图形显示 (DISPLAY=$nodisplay), 窗口无法打开; 不带窗口的中转请用 lanvoyd!"
check "QT_QPA_PLATFORM=nonesuch" 1 "lanvoy: 无法连接图形显示 (QT_QPA_PLATFORM=nonesuch), 窗口无法打开; 不带窗口的中转请用 lanvoyd!"
# A usage error is found before the display is looked for: two lines.
for args in "--bogus" "-x" "--server 198.19.0.10" "lanvoy.ini" "-platform"; do
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$app" $args \
    </dev/null >"$out" 2>"$err"
  rc=$?
  if [ "$rc" != 2 ] || [ "$(sed -n 2p "$err")" != "$try" ] || [ "$(wc -l <"$err")" != 2 ] ||
     ! head -n 1 "$err" | grep -q "^lanvoy: " || [ -s "$out" ]; then
    echo "FAIL: lanvoy $args: status $rc (want 2), stderr:"
    cat "$err"
    failed=1
  fi
done
# -h is --help, on standard output, without a display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" -h >"$out" 2>"$err"
rc=$?
if [ "$rc" != 0 ] || [ "$(head -n 1 "$out")" != "Usage: lanvoy [OPTION]..." ] || [ -s "$err" ] ||
   ! "$app" --help | cmp -s - "$out"; then
  echo "FAIL: lanvoy -h: status $rc, not the --help text"
  failed=1
fi
[ "$failed" = 0 ] && echo "all cases passed"
exit "$failed"
