#!/usr/bin/env bash
# Runs a command in a Chinese locale whose character set is UTF-8, so that
# Wine gives its programs the ANSI code page 936 and still names the host's
# files in UTF-8 (without a real locale Wine falls back to ASCII for file
# names, and a folder named outside ASCII cannot be made at all). Where the
# system has no zh_CN.UTF-8, it is compiled once into LOCALE_DIR.
#   zh-locale.sh LOCALE_DIR COMMAND...
# Exits 77 (skipped) with the reason where no such locale can be had. A locale
# is used only once it is seen to work: localedef can fail half-way (without
# Debian's locale sources, package locales) and leave a folder behind that
# glibc then loads as nothing, so that the command would run in plain ASCII.
set -u
dir=$1; shift

# Whether the locale loads (from LOCPATH, when set), its character set is
# UTF-8, and a name outside ASCII is read as characters, not as bytes: the
# C library's multibyte decoding, which Wine's names of files go through.
works() {
  local name='Ελληνικά 😀' out
  out=$(locale charmap 2>&1) || return 1
  [ "$out" = UTF-8 ] || return 1
  [ -z "$(locale 2>&1 >/dev/null)" ] || return 1
  [ ${#name} = 10 ] || return 1
  # A file of that name, made and listed back, matches a pattern that only a
  # character-wise match allows (? is one character, here the emoji).
  local tmp rc=1
  tmp=$(mktemp -d) || return 1
  : >"$tmp/$name" && for f in "$tmp"/Ελληνικά\ ?; do [ -e "$f" ] && rc=0; done
  rm -rf "$tmp"
  return $rc
}

# Each check in a shell of its own, which loads the locale afresh (and whose
# complaint about a locale it cannot load is no news).
check() { LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8 bash -c "$(declare -f works); works" 2>/dev/null; }

if ! (unset LOCPATH; check); then
  command -v localedef >/dev/null 2>&1 ||
    { echo "skipped: no working zh_CN.UTF-8 locale and no localedef"; exit 77; }
  mkdir -p "$dir" || { echo "skipped: cannot make $dir"; exit 77; }
  export LOCPATH="$dir"
  # Tests run side by side: one of them makes the locale, the others wait.
  exec 9>"$dir/.lock"
  flock 9
  if ! check; then
    rm -rf "${dir:?}/zh_CN.UTF-8"
    err=$(localedef -i zh_CN -f UTF-8 "$dir/zh_CN.UTF-8" 2>&1)
    if ! check; then
      rm -rf "${dir:?}/zh_CN.UTF-8"
      why=$(printf '%s\n' "$err" | grep -v '^$' | tail -n 1)
      echo "skipped: localedef could not make a working zh_CN.UTF-8${why:+ ($why)}"
      exit 77
    fi
  fi
  exec 9>&-
fi
export LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8
exec "$@"
