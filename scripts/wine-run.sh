#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own, created on first use:
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
#   scripts/wine-run.sh PREFIX          only creates the prefix
# The prefix is throwaway (the build folder's): nothing goes to the user's home, no desktop
# entries are made, and neither Wine's messages nor a window reach the caller.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 PREFIX [PROGRAM [ARGUMENTS...]]" >&2; exit 2; }
case $1 in
  /*) prefix=$1 ;;
  *)  prefix=$PWD/$1 ;;  # Wine takes only an absolute prefix
esac
shift

# PREFIX is a prefix this script made, one it began, an empty folder or nothing yet: anything
# else there is not its to replace.
if [ ! -f "$prefix/.created" ] && [ -e "$prefix" ] && [ ! -f "$prefix/.creating" ] &&
   { [ ! -d "$prefix" ] || [ -n "$(ls -A "$prefix")" ]; }; then
  echo "$0: $prefix is no Wine prefix made by this script: name a new folder as PREFIX" >&2
  exit 2
fi

export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
# No .NET or HTML engine installers, no menu entries or file associations in the home folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Console programs only: never a window, whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY
# Where the Wine server makes its socket's folder, one per server start: beside the prefix, not
# in the system's temporary folder, where those folders would pile up.
export TMPDIR="$prefix.tmp"
mkdir -p "$TMPDIR"

# The first run creates the prefix; concurrent first runs wait for it under a lock, so that none
# sees half a prefix or prints Wine's creation messages. One this script began and did not finish
# (.creating, no .created) is made again.
if [ ! -f "$prefix/.created" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.created" ]; then
      rm -rf "$prefix"
      mkdir "$prefix"
      touch "$prefix/.creating"
      wineboot --init >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; exit 1; }
      touch "$prefix/.created"
      rm -f "$prefix/.creating"
    fi
  ) 9>"$prefix.lock"
fi

[ $# -eq 0 ] || exec wine "$@"
