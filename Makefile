# make        build build/lamps and build/lamps-stats
# make run    set up what is missing, build and run the benchmark
# make stats  set up what is missing, build and run lamps-stats with its defaults, or with the
#             options in ARGS: make stats ARGS='--cpu 9 --repetitions 100'
# make test   set up what is missing, build and run every test
# make test-exhaustive  every 32-bit value through every routine, on all cores (not in make test)
# make test-cpus  set up what is missing (qemu-user, Bochs, llvm-19), build, and verify every row
#                 of lamps-stats under qemu's models of other processors, the report under the
#                 oldest, the routines in assembly on Bochs' bare machine with AVX-512 and GFNI
# make uops   set up what is missing (llvm-19), build lamps-stats and count the µops of its
#             routines in assembly as LLVM models the processors (scripts/uops.py)
# make windows       set up what is missing and cross-build build-windows/lamps.exe and
#                    lamps-stats.exe
# make test-windows  set up what is missing, build and run the Windows tests under Wine
# make plot   set up what is missing, build lamps-stats, save one run and draw its picture
#             (ARGS as for make stats)
# make dist   set up what is missing, build the Linux programs linked statically (in
#             build-static/) and the Windows ones, and pack them into dist/: a Linux archive, a
#             Windows zip and their SHA-256 list, named after the version and the commit; from
#             a tree with changes not committed only with DIRTY=1
# make test-dist  make dist, then run the bundle's programs in an empty root and check it
# make record  set up what is missing, build lamps-stats, record this machine's run in docs/runs/
#              (scripts/record.py: every row, pinned to the quietest CPU this process may use, so
#              taskset -c 3-6 make record picks among 3 to 6; a run of the same build is kept,
#              make record REPLACE=1 replaces it), then make machines
# make machines  write docs/machines.md and docs/machines.png from every run in docs/runs/
# make repeatability  how well two runs agree, and whether compare.py tells a change from the
#                     machine's drift (a benchmark of the method: figures, no verdict)
# make ab ROUTINE=name [REV=rev] [FIGURE=latency] [CPU=k] [REPETITIONS=n]
#             the routine as the working tree has it against the same at REV (default HEAD),
#             both in one lamps-stats process, paired round by round (scripts/ab.py; build-ab/)
# make additivity  whether lamps-stats' figures add up here: floorCall against two calls timed
#                  alone, each figure from two pairs of loops, two runs, the runs' lengths
#                  (a benchmark of the method: figures, no verdict)
# make latency-bounds  the least latency each route to the digits can have here: rows that store
#                      the value after a route's first steps, against floorChain (figures, no
#                      verdict; scripts/latency_bounds.py)
#
# The Linux build's C++ compiler is g++; CXX names another, which builds in a folder of its
# own: `make test CXX=clang++` builds and tests in build-clang++/. The routines are assembled
# by GNU as either way.
ifeq ($(origin CXX),default)
CXX := g++
endif
compiler := $(notdir $(CXX))
BUILD := build$(if $(filter g++,$(compiler)),,-$(compiler))
# The Windows build is GCC's (mingw-w64), so the Linux build its tests compare it with is the
# g++ one in build/, whatever CXX names: code written in C++ differs from compiler to compiler.
windows test-windows: override CXX := g++
windows test-windows: override BUILD := build
WINDOWS_BUILD := build-windows
# The bundle's Linux build: g++'s, the programs linked statically, no tests.
STATIC_BUILD := build-static
DIST := dist
JOBS := $(shell nproc 2>/dev/null || echo 2)
CTEST := ctest --output-on-failure --no-tests=error
# The picture needs Debian's matplotlib, which only Debian's own interpreter finds
# (a python3 earlier on the PATH, from pyenv or a virtual environment, may lack them).
SCRIPT_PYTHON := /usr/bin/python3

.PHONY: ab all run stats test test-exhaustive test-cpus uops windows test-windows dist test-dist plot record machines repeatability additivity latency-bounds clean

# Every build through scripts/build.sh: cmake --build, with the nested makes' "*** Error" lines
# left out and a check of the project's own that stops the build said in its one line, last.
build_cmd = bash scripts/build.sh

# ARGS, for lamps-stats in make stats and make plot, reaches it as the words the user wrote:
# make expands nothing in it ($(value)), the shell sees it only inside single quotes, and
# scripts/with-args.sh splits it without running anything. Neither exported nor handed to the
# build's own makes in MAKEFLAGS (which passes every variable of the command line): each would
# expand it, and run a $(shell ...) in it. Other variables of the command line (VERBOSE=1)
# still reach them through the environment.
unexport ARGS
MAKEOVERRIDES :=
with_args = LAMPS_ARGS='$(subst ','\'',$(value ARGS))' bash scripts/with-args.sh

# Each recipe sets up before it configures, line after line, so that `make -j` cannot
# configure before the packages are there.
setup = @CXX=$(CXX) bash scripts/setup.sh $(1)

# Quiet: no Entering/Leaving lines from the build's own makes, CMake's warnings and errors only
# while it configures. The compilers' errors and the build's progress still show.
MAKEFLAGS += --no-print-directory
CMAKE_QUIET := --log-level=WARNING

# A build folder to configure again: the set-up has since brought GoogleTest, so that the tests
# are there, or lamps-stats is not configured yet (its headers were missing, or the folder
# predates it).
incomplete = { [ -f /usr/src/googletest/CMakeLists.txt ] && [ ! -f $(1)/tests/CTestTestfile.cmake ]; } || \
  ! grep -q '^lamps_stats_headers:INTERNAL=found' $(1)/CMakeCache.txt

# Configured afresh when the cache predates the toolchain file, again when incomplete.
define configure_linux
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || \
	    ! grep -q '^CMAKE_TOOLCHAIN_FILE:.*/i686-linux\.cmake$$' $(BUILD)/CMakeCache.txt; then \
	  cmake $(CMAKE_QUIET) --fresh -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i686-linux.cmake \
	    -DCMAKE_CXX_COMPILER=$(CXX) -DCMAKE_BUILD_TYPE=Release; \
	elif $(call incomplete,$(BUILD)); then \
	  cmake $(CMAKE_QUIET) -S . -B $(BUILD); \
	fi
endef

# Configured when new or incomplete, or when the Linux build it is compared with is another
# folder.
define configure_windows
	@if [ ! -f $(WINDOWS_BUILD)/CMakeCache.txt ] || \
	    ! grep -qx 'linux_build:PATH=$(abspath $(BUILD))' $(WINDOWS_BUILD)/CMakeCache.txt || \
	    $(call incomplete,$(WINDOWS_BUILD)); then \
	  cmake $(CMAKE_QUIET) -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	    -DCMAKE_BUILD_TYPE=Release -Dlinux_build=$(abspath $(BUILD)); \
	fi
endef

# The programs: lamps, and lamps-stats where its headers are (the set-up installs them). It sets
# nothing up: where packages are missing it says what to run instead.
all:
	@CXX=$(CXX) bash scripts/setup.sh --check run
	$(configure_linux)
	$(build_cmd) $(BUILD) --target programs -j $(JOBS)

run:
	$(call setup,run)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps -j $(JOBS)
	./$(BUILD)/lamps

stats:
	$(call setup,run)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps-stats -j $(JOBS)
	$(with_args) ./$(BUILD)/lamps-stats

test:
	$(call setup,test)
	$(configure_linux)
	$(build_cmd) $(BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(BUILD) -LE 'exhaustive|cpus|dist' -j $(JOBS)

# One process that spreads the values over every core.
test-exhaustive:
	$(call setup,test)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target exhaustive_tests -j $(JOBS)
	$(CTEST) --test-dir $(BUILD) -L exhaustive --verbose

# lamps-stats --verify-only and the report under qemu-i386 -cpu MODEL: the CPU gates and the
# fault-free run on processors this machine is not. No figure is taken under emulation.
test-cpus:
	$(call setup,test-cpus)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps lamps-stats lamps-stats-own contender_table contender_table_own bare_image \
	  bare_image_planted -j $(JOBS)
	$(CTEST) --test-dir $(BUILD) -L cpus

uops:
	$(call setup,uops)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps-stats -j $(JOBS)
	$(SCRIPT_PYTHON) scripts/uops.py $(BUILD)/lamps-stats

windows:
	$(call setup,windows)
	$(configure_windows)
	$(build_cmd) $(WINDOWS_BUILD) --target programs -j $(JOBS)

# The Windows tests compare lamps.exe's machine code with the Linux program's, the listed
# renditions' figures with the Linux listing's and the contenders' with the Linux
# contender_tables', and read the sizes of the routines' tables from the Linux programs and the
# libraries they link (PE records no sizes of data), so those are built too.
test-windows:
	$(call setup,test-windows)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps rendition_listing contender_table contender_table_own contender_table_planted \
	  lamps-stats lamps-stats-own -j $(JOBS)
	$(configure_windows)
	$(build_cmd) $(WINDOWS_BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(WINDOWS_BUILD) -j $(JOBS)

# The bundle. The Windows build is configured as make windows configures it; like it, dist and
# test-dist take g++ whatever CXX names.
dist test-dist: override CXX := g++
dist test-dist: override BUILD := build
dist:
	@bash scripts/dist-check.sh $(DIRTY)
	$(call setup,dist)
	@if [ ! -f $(STATIC_BUILD)/CMakeCache.txt ]; then \
	  cmake $(CMAKE_QUIET) -S . -B $(STATIC_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i686-linux.cmake \
	    -DCMAKE_CXX_COMPILER=$(CXX) -DCMAKE_BUILD_TYPE=Release -Dstatic_programs=ON -DBUILD_TESTING=OFF; \
	elif ! grep -q '^lamps_stats_headers:INTERNAL=found' $(STATIC_BUILD)/CMakeCache.txt; then \
	  cmake $(CMAKE_QUIET) -S . -B $(STATIC_BUILD); \
	fi
	$(build_cmd) $(STATIC_BUILD) --target programs -j $(JOBS)
	$(configure_windows)
	$(build_cmd) $(WINDOWS_BUILD) --target programs -j $(JOBS)
	bash scripts/dist.sh $(STATIC_BUILD) $(WINDOWS_BUILD) $(DIST)

# The bundle as a user gets it: unpacked, the Linux programs run in an empty root, the list
# checked. The test is part of the Linux build's tests, labelled dist, run here alone (the
# build of the report program brings the build folder's list of tests up to date).
test-dist: dist
	$(call setup,test-dist)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps -j $(JOBS)
	$(CTEST) --test-dir $(BUILD) -L dist

# One default run of the statistics program, saved, then drawn as SVG and PNG.
plot:
	$(call setup,plot)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps-stats -j $(JOBS)
	$(with_args) ./$(BUILD)/lamps-stats --format json --out $(BUILD)/lamps-stats.json
	$(SCRIPT_PYTHON) scripts/plot.py $(BUILD)/lamps-stats.json -o $(BUILD)/lamps.svg
	$(SCRIPT_PYTHON) scripts/plot.py $(BUILD)/lamps-stats.json -o $(BUILD)/lamps.png

# This machine's run for the table of every machine, then the table and its picture.
record:
	$(call setup,plot)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps-stats -j $(JOBS)
	@mkdir -p docs/runs
	$(SCRIPT_PYTHON) scripts/record.py --stats $(BUILD)/lamps-stats --runs docs/runs $(if $(REPLACE),--replace)
	@$(MAKE) machines

machines:
	$(call setup,plot)
	$(SCRIPT_PYTHON) scripts/machines.py --runs docs/runs --page docs/machines.md --picture docs/machines.png

# Two default runs, a build with one routine changed and its run, compared: several minutes.
repeatability:
	$(call setup,plot)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps-stats -j $(JOBS)
	$(SCRIPT_PYTHON) scripts/repeatability.py --stats $(BUILD)/lamps-stats

# ROUTINE, REV, FIGURE, CPU, REPETITIONS and PROCESSES reach scripts/ab.py as written, as ARGS
# reaches lamps-stats: unexpanded ($(value)), inside single quotes, in the environment of the
# script alone (a name or a revision can hold a $).
ab_variables := ROUTINE REV FIGURE CPU REPETITIONS PROCESSES
unexport $(ab_variables)
ab:
	$(call setup,run)
	@$(foreach v,$(ab_variables),AB_$(v)='$(subst ','\'',$(value $(v)))') \
	  $(SCRIPT_PYTHON) scripts/ab.py --from-environment

# Three default runs and two calls timed alone, compared with the goals: about a minute.
additivity:
	$(call setup,run)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target lamps-stats calls-alone -j $(JOBS)
	$(SCRIPT_PYTHON) scripts/additivity.py --stats $(BUILD)/lamps-stats --alone $(BUILD)/benchmarks/calls-alone

# Four runs of 61 rounds of the bound rows' latency beside the contenders': about half a minute.
latency-bounds:
	$(call setup,run)
	$(configure_linux)
	$(build_cmd) $(BUILD) --target latency-bounds -j $(JOBS)
	$(SCRIPT_PYTHON) scripts/latency_bounds.py --program $(BUILD)/benchmarks/latency-bounds

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(STATIC_BUILD) $(DIST) build-ab
