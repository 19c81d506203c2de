#!/usr/bin/env bash
# Installs the Debian packages a target needs, if any are missing; safe to run again.
#   scripts/setup.sh run    build and run the benchmark
#   scripts/setup.sh test   also build and run the tests
# As root it installs them; otherwise through sudo; without either it prints the command to
# run and fails.
set -euo pipefail

case "${1:-run}" in
  run)  packages=(make cmake g++ g++-multilib) ;;
  test) packages=(make cmake g++ g++-multilib googletest binutils python3) ;;
  *)    echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install="apt-get update && apt-get install -y ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
  sudo=(sudo)
else
  echo "Missing packages: ${missing[*]}. Install them with:" >&2
  echo "  sudo sh -c '$install'" >&2
  exit 1
fi
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}"
