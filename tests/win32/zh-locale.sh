#!/bin/sh
# Runs a command in a Chinese locale whose character set is UTF-8, so that
# Wine gives its programs the ANSI code page 936 and still names the host's
# files in UTF-8 (without a real locale Wine falls back to ASCII for file
# names, and a folder named outside ASCII cannot be made at all). Where the
# system has no zh_CN.UTF-8, it is compiled once into LOCALE_DIR.
#   zh-locale.sh LOCALE_DIR COMMAND...
# Exits 77 (skipped) with the reason where no such locale can be had.
set -u
dir=$1; shift
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8'; then
  if [ ! -d "$dir/zh_CN.UTF-8" ]; then
    command -v localedef >/dev/null 2>&1 || { echo "skipped: no zh_CN.UTF-8 locale and no localedef"; exit 77; }
    mkdir -p "$dir"
    localedef -i zh_CN -f UTF-8 "$dir/zh_CN.UTF-8" >/dev/null 2>&1 ||
      [ -d "$dir/zh_CN.UTF-8" ] || { echo "skipped: localedef could not make zh_CN.UTF-8"; exit 77; }
  fi
  export LOCPATH="$dir"
fi
export LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8
exec "$@"
