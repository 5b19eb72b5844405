#!/bin/sh
# A program's command line in the user's language: its usage errors and
# --help in English under C.UTF-8 and en_US.UTF-8 (a locale that may not
# be installed), in Chinese under zh_CN.UTF-8, and its own Chinese lines
# the same under both. Each case gives the exit status, the arguments and
# the lines the program writes (stderr for lanvoyd and lanvoy, stdout for
# Lanvoy.exe, which has no standard error of its own), in English and in
# Chinese; a help case ("= HELP") checks the first line, and that -h and
# --help give the same text; "= LAST" checks the last line alone (the lines
# before it hold the system's own error text).
#   command-line-language.sh PROGRAM LOCALE_DIR [RUNNER] PATH
# PROGRAM names the table of cases: lanvoyd, lanvoy or Lanvoy.exe; RUNNER
# is what runs PATH (scripts/wine-run.sh for Lanvoy.exe, whose UI language
# Wine takes from the locale). LOCALE_DIR is where tests/win32/zh-locale.sh
# compiles zh_CN.UTF-8 where the system lacks it. Exits 77 (skipped) after
# the English cases where no Chinese locale can be had.
set -u
program=$1 locales=$2
shift 2
command=$*
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0 skipped=

# Case lines: STATUS | ARGUMENTS | ENGLISH LINES | CHINESE LINES, the lines
# joined by "\n"; @TMP@ in the arguments and lines is a fresh folder.
case $program in
lanvoyd)
  stream=err
  cases="\
0|--help|= HELP Usage: lanvoyd [OPTION]...|= HELP 用法: lanvoyd [选项]...
2|--bogus|lanvoyd: unrecognized option '--bogus'\nTry 'lanvoyd --help' for more information.|lanvoyd: 无法识别的选项 '--bogus'\n请用 'lanvoyd --help' 查看更多信息。
2|stray|lanvoyd: unexpected argument 'stray'\nTry 'lanvoyd --help' for more information.|lanvoyd: 多余的参数 'stray'\n请用 'lanvoyd --help' 查看更多信息。
2|--config|lanvoyd: option '--config' requires an argument\nTry 'lanvoyd --help' for more information.|lanvoyd: 选项 '--config' 需要一个参数\n请用 'lanvoyd --help' 查看更多信息。
2|--server 198.19.0.10 --set-server 198.19.0.10|lanvoyd: options '--server' and '--set-server' exclude each other\nTry 'lanvoyd --help' for more information.|lanvoyd: 选项 '--server' 和 '--set-server' 不能同时使用\n请用 'lanvoyd --help' 查看更多信息。
2|--server 1.2.3|lanvoyd: invalid server address '1.2.3' (expected four numbers from 0 to 255 joined by dots)|lanvoyd: 无效的服务器地址 '1.2.3' (应为以点分隔的四个 0 到 255 的数字)
2|--metrics 127.0.0.1|lanvoyd: invalid metrics address '127.0.0.1': expected ADDRESS:PORT\nTry 'lanvoyd --help' for more information.|lanvoyd: 无效的指标地址 '127.0.0.1': 应为 地址:端口\n请用 'lanvoyd --help' 查看更多信息。
2|--metrics 127.0.0.1:http|lanvoyd: invalid metrics address '127.0.0.1:http': 'http' is no port (expected a number from 1 to 65535)\nTry 'lanvoyd --help' for more information.|lanvoyd: 无效的指标地址 '127.0.0.1:http': 'http' 不是端口 (应为 1 到 65535 的数字)\n请用 'lanvoyd --help' 查看更多信息。
1|--config /dev/null/lanvoy.ini --set-server 198.19.0.10|lanvoyd: cannot store the address in /dev/null/lanvoy.ini (Not a directory); nothing was changed|lanvoyd: 无法把地址保存到 /dev/null/lanvoy.ini (不是目录), 未作任何改动
0|--config @TMP@/lanvoy.ini --set-server 198.19.0.10||"
  # The relay's own line (standard output) is the same in both languages.
  own_out="SiteServer 地址已保存到设置文件 @TMP@/lanvoy.ini"
  ;;
lanvoy)
  stream=err
  cases="\
0|--help|= HELP Usage: lanvoy [OPTION]...|= HELP 用法: lanvoy [选项]...
2|--bogus|lanvoy: unrecognized option '--bogus'\nTry 'lanvoy --help' for more information.|lanvoy: 无法识别的选项 '--bogus'\n请用 'lanvoy --help' 查看更多信息。
2|lanvoy.ini|lanvoy: unexpected argument 'lanvoy.ini'\nTry 'lanvoy --help' for more information.|lanvoy: 多余的参数 'lanvoy.ini'\n请用 'lanvoy --help' 查看更多信息。
2|-platform|lanvoy: option '-platform' requires an argument\nTry 'lanvoy --help' for more information.|lanvoy: 选项 '-platform' 需要一个参数\n请用 'lanvoy --help' 查看更多信息。
1||lanvoy: 没有图形显示 (DISPLAY 和 WAYLAND_DISPLAY 均未设置), 无法打开窗口; 不带窗口的中转请用 lanvoyd!|lanvoy: 没有图形显示 (DISPLAY 和 WAYLAND_DISPLAY 均未设置), 无法打开窗口; 不带窗口的中转请用 lanvoyd!"
  own_out=
  ;;
Lanvoy.exe)
  stream=out
  # Every refusal ends in the service's usage lines.
  en_usage="\\nUsage: Lanvoy.exe --install-service [--server ADDRESS]\\n  or:  Lanvoy.exe --uninstall-service\\n  or:  Lanvoy.exe --set-server ADDRESS\\n  or:  Lanvoy.exe --status\\n  or:  Lanvoy.exe --service   (run by the Service Control Manager)\\n  or:  Lanvoy.exe             (the window; it takes no arguments)\\n  or:  Lanvoy.exe --help\\n  or:  Lanvoy.exe --version"
  zh_usage="\\n用法: Lanvoy.exe --install-service [--server 地址]\\n  或: Lanvoy.exe --uninstall-service\\n  或: Lanvoy.exe --set-server 地址\\n  或: Lanvoy.exe --status\\n  或: Lanvoy.exe --service   (由服务控制管理器运行)\\n  或: Lanvoy.exe             (窗口; 不带参数)\\n  或: Lanvoy.exe --help\\n  或: Lanvoy.exe --version"
  cases="\
0|--help|= HELP Usage: Lanvoy.exe [OPTION]...|= HELP 用法: Lanvoy.exe [选项]...
2|--install-service --server 1.2.3|Lanvoy.exe: invalid server address '1.2.3' (expected four numbers from 0 to 255 joined by dots)$en_usage|Lanvoy.exe: 无效的服务器地址 '1.2.3' (应为以点分隔的四个 0 到 255 的数字)$zh_usage
2|--service --uninstall-service|Lanvoy.exe: options '--service' and '--uninstall-service' exclude each other$en_usage|Lanvoy.exe: 选项 '--service' 和 '--uninstall-service' 不能同时使用$zh_usage
2|--uninstall-service --server=198.19.0.10|Lanvoy.exe: option '--server' goes only with '--install-service'$en_usage|Lanvoy.exe: 选项 '--server' 只能与 '--install-service' 一起使用$zh_usage
2|--install-service --server|Lanvoy.exe: option '--server' requires an argument$en_usage|Lanvoy.exe: 选项 '--server' 需要一个参数$zh_usage
2|--install-service --start|Lanvoy.exe: unrecognized option '--start'$en_usage|Lanvoy.exe: 无法识别的选项 '--start'$zh_usage
2|--set-server 198.19.0.256|Lanvoy.exe: invalid server address '198.19.0.256' (expected four numbers from 0 to 255 joined by dots)$en_usage|Lanvoy.exe: 无效的服务器地址 '198.19.0.256' (应为以点分隔的四个 0 到 255 的数字)$zh_usage
2|--set-server 198.19.0.20 --install-service|Lanvoy.exe: options '--set-server' and '--install-service' exclude each other$en_usage|Lanvoy.exe: 选项 '--set-server' 和 '--install-service' 不能同时使用$zh_usage
2|--instal-service --server 198.19.0.10|Lanvoy.exe: unrecognized option '--instal-service'$en_usage|Lanvoy.exe: 无法识别的选项 '--instal-service'$zh_usage
1|--service|= LAST --service is the command the Service Control Manager runs; start the installed service with: net start Lanvoy|= LAST --service 是服务控制管理器运行的命令; 要启动已安装的服务, 请用: net start Lanvoy"
  own_out=
  ;;
*) echo "unknown program $program" >&2; exit 2 ;;
esac

# run ENV-ASSIGNMENTS... -- ARGS: the program's status and its two
# streams, carriage returns dropped.
run() {
  assignments=
  while [ "$1" != -- ]; do assignments="$assignments $1"; shift; done
  shift
  # shellcheck disable=SC2086
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG -u DISPLAY -u WAYLAND_DISPLAY \
    -u QT_QPA_PLATFORM $assignments $command "$@" </dev/null >"$tmp/out.raw" 2>"$tmp/err.raw"
  rc=$?
  tr -d '\r' <"$tmp/out.raw" >"$tmp/out"
  tr -d '\r' <"$tmp/err.raw" >"$tmp/err"
}

# check NAME COLUMN ENV-ASSIGNMENTS...: every case in that environment,
# against the lines of COLUMN (en or zh).
check() {
  name=$1 column=$2
  shift 2
  printf '%s\n' "$cases" | while IFS='|' read -r status args en zh; do
    want=$en
    [ "$column" = zh ] && want=$zh
    args=$(printf '%s' "$args" | sed "s|@TMP@|$tmp|g")
    want=$(printf '%s' "$want" | sed "s|@TMP@|$tmp|g")
    # shellcheck disable=SC2086
    run "$@" -- $args
    case $want in
      "= HELP "*)
        got=$(head -n 1 "$tmp/out")
        if [ "$rc" != "$status" ] || [ "$got" != "${want#= HELP }" ]; then
          echo "FAIL ($name): $args: status $rc (want $status), first line:"
          echo "  $got"
          echo "want:"
          echo "  ${want#= HELP }"
          exit 1
        fi
        if [ "$program" != Lanvoy.exe ]; then
          cp "$tmp/out" "$tmp/help"
          run "$@" -- -h
          cmp -s "$tmp/out" "$tmp/help" || { echo "FAIL ($name): -h is not --help"; exit 1; }
        fi
        continue ;;
      "= LAST "*)
        got=$(tail -n 1 "$tmp/$stream")
        if [ "$rc" != "$status" ] || [ "$got" != "${want#= LAST }" ]; then
          echo "FAIL ($name): $args: status $rc (want $status), got:"
          sed 's/^/  /' "$tmp/$stream"
          echo "want as the last line:"
          echo "  ${want#= LAST }"
          exit 1
        fi
        continue ;;
    esac
    printf '%b' "$want" >"$tmp/want"
    [ -n "$want" ] && echo >>"$tmp/want"
    if [ "$rc" != "$status" ] || ! cmp -s "$tmp/$stream" "$tmp/want"; then
      echo "FAIL ($name): $args: status $rc (want $status), got:"
      sed 's/^/  /' "$tmp/$stream"
      echo "want:"
      sed 's/^/  /' "$tmp/want"
      exit 1
    fi
    if [ -n "$own_out" ] && [ -z "$want" ]; then
      own=$(printf '%s' "$own_out" | sed "s|@TMP@|$tmp|g")
      if [ "$(cat "$tmp/out")" != "$own" ]; then
        echo "FAIL ($name): $args: the program's own line is not as ever:"
        sed 's/^/  /' "$tmp/out"
        exit 1
      fi
      rm -f "$tmp/lanvoy.ini"
    fi
  done || failed=1
}

check C.UTF-8 en LC_ALL=C.UTF-8
check en_US.UTF-8 en LANG=en_US.UTF-8

out=$("$here/win32/zh-locale.sh" "$locales" sh -c 'echo "ready${LOCPATH:+ LOCPATH=$LOCPATH}"')
case $out in
  ready*)
    locpath=${out#ready}
    check zh_CN.UTF-8 zh LANG=zh_CN.UTF-8 $locpath
    check "LC_ALL=zh_CN.UTF-8" zh LANG=C.UTF-8 LC_ALL=zh_CN.UTF-8 $locpath
    # A copy of lanvoyd with the build's catalogue beside it: taken, but
    # not once another user could have put it there.
    if [ "$program" = lanvoyd ]; then
      mkdir -p "$tmp/copy"
      cp "$command" "$tmp/copy/lanvoyd"
      cp -r "$(dirname "$command")/locale" "$tmp/copy/locale"
      chmod -R go-w "$tmp/copy"
      for mode in go-w o+w; do
        chmod "$mode" "$tmp/copy/locale"
        env -u LANGUAGE -u LC_ALL LANG=zh_CN.UTF-8 $locpath "$tmp/copy/lanvoyd" --bogus \
          2>"$tmp/err" </dev/null
        want="lanvoyd: 无法识别的选项 '--bogus'"
        [ "$mode" = o+w ] && want="lanvoyd: unrecognized option '--bogus'"
        if [ "$(head -n 1 "$tmp/err")" != "$want" ]; then
          echo "FAIL: a copy with its catalogue beside it (chmod $mode), got:"
          sed 's/^/  /' "$tmp/err"
          echo "want:"
          echo "  $want"
          failed=1
        fi
      done
    fi
    # On Linux the messages' own category decides (Windows has no such
    # category, and Wine reads the locale its own way).
    if [ "$program" != Lanvoy.exe ]; then
      check "LC_MESSAGES=C.UTF-8" en LANG=zh_CN.UTF-8 LC_MESSAGES=C.UTF-8 $locpath
    fi
    ;;
  *) skipped=$out ;;
esac
[ "$failed" = 0 ] || exit 1
if [ -n "$skipped" ]; then
  echo "English cases passed; Chinese $skipped"
  exit 77
fi
echo "all cases passed"
