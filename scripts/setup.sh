#!/usr/bin/env bash
# Installs the Debian packages a target needs, if any are missing; safe to run again.
#   scripts/setup.sh run           build and run the benchmark and lamps-stats
#   scripts/setup.sh test          also build and run the tests
#   scripts/setup.sh windows       cross-build the Windows program
#   scripts/setup.sh test-windows  also run its tests under Wine, and build the Linux program,
#                                  whose machine code they compare
#   scripts/setup.sh plot          build the statistics program and draw a run (matplotlib)
#   scripts/setup.sh test-cpus     build lamps-stats and verify its rows under qemu-user's
#                                  models of other processors and Bochs' bare machine
#   scripts/setup.sh uops          count the µops of the routines in assembly (llvm-mca)
#   scripts/setup.sh dist          build the bundle: the Linux programs linked statically, the
#                                  Windows ones, every contender (clang's renditions too)
#   scripts/setup.sh test-dist     also test it
# CXX, as the Makefile passes it, names the Linux build's C++ compiler: clang++ (or clang++-N)
# brings Debian's clang (clang-N) too.
# As root it installs them; otherwise through sudo; without either it prints the command to
# run and fails. With --check first it installs nothing: it says in one line what is missing
# and which make target sets it up, and fails.
set -euo pipefail

check_only=false
if [ "${1:-}" = --check ]; then
  check_only=true
  shift
fi

# lamps-stats's command line and JSON: header-only C++, for both targets.
stats_packages=(libcli11-dev nlohmann-json3-dev)
run_packages=(make cmake g++ g++-multilib "${stats_packages[@]}")
# The scripts around a saved run (plot.py, compare.py) run under /usr/bin/python3, which finds
# Debian's matplotlib for the picture; the tests run them.
script_packages=(python3 python3-matplotlib)
# The sources' layout is checked with clang-format (C++) and flake8 (Python), as .clang-format
# and .flake8 describe it.
test_packages=("${run_packages[@]}" googletest binutils gdb "${script_packages[@]}" clang-format flake8)
# Wine's 32-bit part is an i386 package, so dpkg must know that architecture. Recommends are
# left out there: they are desktop, sound and media libraries that a console program never loads.
foreign_architecture=
apt_options=()
case "${1:-run}" in
  run)     packages=("${run_packages[@]}") ;;
  test)    packages=("${test_packages[@]}") ;;
  windows) packages=(make cmake g++-mingw-w64-i686 "${stats_packages[@]}") ;;
  plot)    packages=("${run_packages[@]}" "${script_packages[@]}") ;;
  # qemu-i386 runs the Linux build as another processor, its CPUID and its faults included;
  # Bochs a bare machine with AVX-512 and GFNI for the routines in assembly.
  # Its tests count µops with llvm-mca-19 too.
  test-cpus) packages=("${run_packages[@]}" python3 qemu-user bochs bochsbios vgabios llvm-19) ;;
  # LLVM's machine models of the processors, llvm-mca-19.
  uops)    packages=("${run_packages[@]}" python3 llvm-19) ;;
  # The static archives of the C and C++ libraries come with g++-multilib (libc6-dev-i386 and
  # the compiler's own 32-bit libraries); clang builds its renditions for the bundle; Python's
  # zipfile packs the Windows zip.
  dist)    packages=("${run_packages[@]}" g++-mingw-w64-i686 clang python3) ;;
  # The test reads the programs with binutils and runs them under chroot (coreutils).
  test-dist) packages=("${run_packages[@]}" g++-mingw-w64-i686 clang python3 binutils) ;;
  test-windows)
           packages=("${test_packages[@]}" g++-mingw-w64-i686 wine wine32:i386)
           foreign_architecture=i386
           apt_options=(--no-install-recommends) ;;
  *)       echo "usage: $0 [--check] [run|test|windows|test-windows|plot|test-cpus|uops|dist|test-dist]" >&2; exit 2 ;;
esac
case "${1:-run}" in
  run|test|test-windows|plot|test-cpus|uops)
    compiler=$(basename "${CXX:-g++}")
    case "$compiler" in
      clang++)   packages+=(clang) ;;
      clang++-*) packages+=("clang-${compiler#clang++-}") ;;
    esac ;;
esac

add_architecture=false
if [ -n "$foreign_architecture" ] &&
   ! dpkg --print-foreign-architectures | grep -qx "$foreign_architecture"; then
  add_architecture=true
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && ! $add_architecture && exit 0
if $check_only; then
  echo "Missing packages: ${missing[*]}: run make run (or make test) once, which installs them" >&2
  exit 1
fi

install="apt-get update && apt-get install -y ${apt_options[*]}${apt_options[*]:+ }${missing[*]}"
$add_architecture && install="dpkg --add-architecture $foreign_architecture && $install"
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
if $add_architecture; then
  "${sudo[@]}" dpkg --add-architecture "$foreign_architecture"
fi
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${apt_options[@]}" "${missing[@]}"
