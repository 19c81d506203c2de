#!/usr/bin/env bash
# Builds as `cmake --build ARGUMENTS...` does (the Makefile's every build goes through here), with
# its standard error cleared of what a user would have to read past:
# - the nested makes' "gmake[N]: *** [...] Error N" and "Waiting for unfinished jobs" lines,
#   which only repeat, once per level, that something failed;
# - the "CMake Error at .../NAME.cmake:LINE (message):" head of a check of the project's own
#   that stops the build (contenders/support/*.cmake: a routine without its line in
#   hand_written.def, and the like): its message, one line, is held back and printed last,
#   after the jobs still running have finished, so that it is the build's last word;
# - CMake's "-- GLOB mismatch!", printed where a source was added to or removed from a folder
#   whose sources the build collects (contenders/, convert/), is said in words.
# The compilers' messages and the build's progress pass as they are; the status is cmake's.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

clear_stderr() {
  local line held=() in_message=0
  local nested='^g?make(\[[0-9]+\])?: \*\*\* (\[.*\] Error [0-9]+|Waiting for unfinished jobs\.\.\.\.)$'
  while IFS= read -r line || [[ -n $line ]]; do
    if ((in_message)); then
      # The message's lines are indented; the blank lines after it are CMake's spacing.
      if [[ $line =~ ^[[:space:]]*$ ]]; then
        in_message=2
      elif ((in_message == 1)); then
        held+=("${line#"${line%%[![:space:]]*}"}")
      else
        in_message=0
      fi
      ((in_message)) && continue
    fi
    if [[ $line == "CMake Error at $root/"*".cmake:"*" (message):" ]]; then
      in_message=1
    elif [[ $line == "-- GLOB mismatch!" ]]; then
      echo "-- a source was added to or removed from a folder whose sources the build collects: configuring again"
    elif ! [[ $line =~ $nested ]]; then
      printf '%s\n' "$line"
    fi
  done
  if ((${#held[@]})); then printf '%s\n' "${held[@]}"; fi
}

# Standard error through the filter, standard output as it is; the pipeline ends when both
# have, so that the held message comes after everything the build printed.
{ cmake --build "$@" 2>&1 1>&3 3>&- | clear_stderr >&2; } 3>&1
exit "${PIPESTATUS[0]}"
