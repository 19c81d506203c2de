#!/usr/bin/env bash
# Runs PROGRAM with the words given, then those of the make variable ARGS, which the Makefile
# hands over untouched in LAMPS_ARGS: scripts/with-args.sh PROGRAM WORD...
#   make stats ARGS='--cpu 9 --repetitions 100 --filter "^dw2bin(Mine|Gfni)$"'
# ARGS is split into words as xargs splits its input: at blanks, except inside '...' or "..."
# (which keep every character in them as it is, backslashes too) and after a backslash outside
# them. Nothing in it is expanded or run: a $variable, `command`, glob, ; or | reaches the
# program as text. An unmatched quote stops it with one line, status 2, the program not run.
set -euo pipefail
shopt -s lastpipe
words=()
if [[ -n ${LAMPS_ARGS:-} ]]; then
  problem=$(mktemp)
  trap 'rm -f "$problem"' EXIT
  # The pipeline's status is mapfile's; xargs' is read from PIPESTATUS.
  set +o pipefail
  printf '%s\n' "$LAMPS_ARGS" | xargs -r printf '%s\0' 2>"$problem" | mapfile -d '' words
  split=${PIPESTATUS[1]}
  set -o pipefail
  if ((split != 0)); then
    # xargs' own reason ("unmatched single quote"), without its advice about -0.
    reason=$(head -n 1 "$problem" | sed -e 's/^xargs: //' -e 's/; by default quotes .*$//')
    echo "ARGS: $reason: ${LAMPS_ARGS}" >&2
    exit 2
  fi
fi
"$@" "${words[@]}"
