#!/usr/bin/env bash
# Whether make dist may pack this tree: scripts/dist-check.sh [DIRTY]
# A bundle is named after its commit, and runs from many machines are told apart by it; packed
# from a tree with changes not committed (tracked files changed, or files git does not know,
# such as a contenders/mine.S the build picks up), it holds code that no commit has. So the
# check refuses, in one line and status 1, unless DIRTY is 1 (make dist DIRTY=1): then it
# packs with one line of warning. Outside a git checkout there is nothing to compare: silent.
set -uo pipefail
allowed=${1:-}
root=$(cd "$(dirname "$0")/.." && pwd)
status=$(git -C "$root" status --porcelain --untracked-files=normal 2>/dev/null) || exit 0
[[ -z $status ]] && exit 0
mapfile -t lines <<<"$status"
paths=()
for line in "${lines[@]}"; do paths+=("${line:3}"); done
shown=$(printf '%s, ' "${paths[@]:0:5}")
shown=${shown%, }
((${#paths[@]} > 5)) && shown+=" and $((${#paths[@]} - 5)) more"
if [[ $allowed == 1 ]]; then
  echo "make dist: packing changes not committed (${shown}): no commit holds this code" >&2
  exit 0
fi
echo "make dist: the tree has changes not committed (${shown}): commit them, or pack them anyway with make dist DIRTY=1" >&2
exit 1
