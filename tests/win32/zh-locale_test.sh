#!/usr/bin/env bash
# Cases of zh-locale.sh, the Chinese locale that the Windows tests run in:
# a locale that localedef could only half make is never used (the helper
# skips with the reason and leaves no folder behind), one left half made by
# an earlier run is made anew, and a working one runs the command and hands
# back its exit code.
#   zh-locale_test.sh PATH_OF_zh-locale.sh
set -u
helper=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The command every case runs: the character set, and how many characters
# the C library reads in a name outside ASCII (10 in UTF-8, 17 as bytes).
probe='n="Ελληνικά 😀"; echo "$(locale charmap) ${#n}"'

if LC_ALL=zh_CN.UTF-8 bash -c "$probe" 2>/dev/null | grep -qx 'UTF-8 10'; then
  echo "note: the system has a working zh_CN.UTF-8: the cases of a locale to be made do not apply"
else
  # localedef that fails half-way and leaves a folder (as without the
  # locale sources), with an empty LC_CTYPE in it.
  mkdir "$tmp/bin"
  cat >"$tmp/bin/localedef" <<'EOS'
#!/bin/sh
for last; do :; done
mkdir -p "$last" && : >"$last/LC_CTYPE"
echo "localedef: cannot open locale definition file 'zh_CN'" >&2
exit 4
EOS
  chmod +x "$tmp/bin/localedef"
  out=$(PATH="$tmp/bin:$PATH" "$helper" "$tmp/half" bash -c "echo ran" 2>&1)
  rc=$?
  [ $rc = 77 ] || fail "half-made locale: exit $rc, not 77 (output: $out)"
  case "$out" in
    "skipped: localedef could not make a working zh_CN.UTF-8 (localedef: cannot open"*) ;;
    *) fail "half-made locale: no skip line with the reason: $out" ;;
  esac
  [ ! -e "$tmp/half/zh_CN.UTF-8" ] || fail "half-made locale: the folder was left behind"

  if [ -e /usr/share/i18n/locales/zh_CN ]; then
    # What an earlier run left: a folder that glibc cannot load.
    mkdir -p "$tmp/left/zh_CN.UTF-8"
    : >"$tmp/left/zh_CN.UTF-8/LC_CTYPE"
    out=$("$helper" "$tmp/left" bash -c "$probe" 2>&1)
    [ "$out" = "UTF-8 10" ] || fail "a folder left half made is not made anew: $out"
  else
    echo "note: no locale sources (package locales): the case of a folder made anew is not run"
  fi
fi

# Once the locale works: the command runs in it and its exit code is handed back.
out=$("$helper" "$tmp/made" bash -c "$probe; exit 3" 2>&1)
rc=$?
if [ "$rc" = 77 ]; then
  echo "note: no zh_CN.UTF-8 can be had here ($out): the case of a working locale is not run"
else
  [ "$out" = "UTF-8 10" ] || fail "working locale: the command saw '$out', not 'UTF-8 10'"
  [ $rc = 3 ] || fail "working locale: exit $rc, not the command's 3"
fi
[ $failed = 0 ] && echo "zh-locale.sh: all cases passed"
exit $failed
