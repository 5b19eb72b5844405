#!/usr/bin/env bash
# Builds Lanvoy and starts it: the window program where a display is
# available (DISPLAY or WAYLAND_DISPLAY set), otherwise the headless relay
# lanvoyd in the foreground.
#   scripts/run.sh [--server ADDRESS] [--config FILE] [OPTION]...
# Both programs use one settings file, build/src/app/lanvoy.ini (the one the
# window keeps beside itself), so that an address given to one is the
# other's too. --server ADDRESS checks the address and stores it there before
# either starts (a refused address: exit status 2). The other options go to
# the program started: lanvoyd's own (--config FILE names another settings
# file, --metrics ADDRESS:PORT), or the toolkit's for the window (-platform
# NAME); --config is lanvoyd's alone.
set -euo pipefail
cd "$(dirname "$0")/.."
settings=build/src/app/lanvoy.ini
server=
config=
rest=()
while [ $# -gt 0 ]; do
  case $1 in
    --server | --config)
      if [ $# -lt 2 ]; then
        echo "scripts/run.sh: $1 needs a value" >&2
        exit 2
      fi
      if [ "$1" = --server ]; then server=$2; else config=$2; fi
      shift 2
      ;;
    --server=*) server=${1#--server=}; shift ;;
    --config=*) config=${1#--config=}; shift ;;
    *) rest+=("$1"); shift ;;
  esac
done
display=false
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  display=true
fi
if $display && [ -n "$config" ]; then
  echo "scripts/run.sh: the window program keeps its settings in $settings;" \
       "--config is lanvoyd's (without a display: env -u DISPLAY -u WAYLAND_DISPLAY" \
       "scripts/run.sh --config FILE)" >&2
  exit 2
fi

scripts/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target lanvoy lanvoyd
lanvoyd=build/src/daemon/lanvoyd
file=${config:-$settings}
if [ -z "$config" ] && [ ! -e "$settings" ]; then
  # The first start: an empty file is the shared one from now on, with no
  # address set yet.
  printf '[Config]\nSiteServerIP=\n' >"$settings"
fi
if [ -n "$server" ]; then
  # Checked and stored as lanvoyd does it, before the program starts.
  "$lanvoyd" --config "$file" --set-server "$server"
fi

if $display; then
  echo "Starting the window program lanvoy; its settings file is $file."
  exec build/src/app/lanvoy ${rest[@]+"${rest[@]}"}
fi
echo "No display: starting lanvoyd, the relay without a window, in the foreground (pid $$)."
echo "Its settings file is $file. To give the server address, start it as"
echo "  scripts/run.sh --server ADDRESS"
echo "or, while it runs: $lanvoyd --config $file --set-server ADDRESS && kill -HUP $$"
echo "To stop it: Ctrl-C, or kill $$."
exec "$lanvoyd" --config "$file" ${rest[@]+"${rest[@]}"}
