# make        build build/lamps and build/lamps-stats
# make run    set up what is missing, build and run the benchmark
# make stats  set up what is missing, build and run lamps-stats with its defaults
# make test   set up what is missing, build and run every test
# make windows       set up what is missing and cross-build build-windows/lamps.exe and
#                    lamps-stats.exe
# make test-windows  set up what is missing, build and run the Windows tests under Wine
# make plot   set up what is missing, build lamps-stats, save one run and draw its picture
BUILD := build
WINDOWS_BUILD := build-windows
JOBS := $(shell nproc 2>/dev/null || echo 2)
# The scripts need Debian's matplotlib and SciPy, which only Debian's own interpreter finds
# (a python3 earlier on the PATH, from pyenv or a virtual environment, may lack them).
SCRIPT_PYTHON := /usr/bin/python3

.PHONY: all run stats test setup-run setup-test configure clean
.PHONY: windows test-windows setup-windows setup-test-windows configure-windows
.PHONY: plot setup-plot

# The programs: lamps, and lamps-stats where its headers are (the set-up installs them).
all: configure
	cmake --build $(BUILD) --target programs -j $(JOBS)

run: setup-run all
	./$(BUILD)/lamps

stats: setup-run all
	./$(BUILD)/lamps-stats

test: setup-test configure
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

setup-run:
	@bash scripts/setup.sh run

setup-test:
	@bash scripts/setup.sh test

# Configured again when the set-up has since brought GoogleTest, or when lamps-stats is not
# configured yet (its headers were missing, or the build folder predates it).
configure:
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || \
	    { [ -f /usr/src/googletest/CMakeLists.txt ] && [ ! -f $(BUILD)/tests/CTestTestfile.cmake ]; } || \
	    ! grep -q '^lamps_stats_headers:INTERNAL=found' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release; \
	fi

windows: setup-windows configure-windows
	cmake --build $(WINDOWS_BUILD) --target programs -j $(JOBS)

# The Windows tests compare lamps.exe's machine code with the Linux program's, and the listed
# renditions' figures with the Linux listing's, so those are built too.
test-windows: setup-test-windows all configure-windows
	cmake --build $(BUILD) --target rendition_listing -j $(JOBS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

setup-windows:
	@bash scripts/setup.sh windows

setup-test-windows:
	@bash scripts/setup.sh test-windows

configure-windows:
	@if [ ! -f $(WINDOWS_BUILD)/CMakeCache.txt ] || \
	    { [ -f /usr/src/googletest/CMakeLists.txt ] && [ ! -f $(WINDOWS_BUILD)/tests/CTestTestfile.cmake ]; } || \
	    ! grep -q '^lamps_stats_headers:INTERNAL=found' $(WINDOWS_BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	    -DCMAKE_BUILD_TYPE=Release -Dlinux_lamps=$(abspath $(BUILD))/lamps; \
	fi

# One default run of the statistics program, saved, then drawn as SVG and PNG.
plot: setup-plot configure
	cmake --build $(BUILD) --target lamps-stats -j $(JOBS)
	./$(BUILD)/lamps-stats --format json --out $(BUILD)/lamps-stats.json
	$(SCRIPT_PYTHON) scripts/plot.py $(BUILD)/lamps-stats.json -o $(BUILD)/lamps.svg
	$(SCRIPT_PYTHON) scripts/plot.py $(BUILD)/lamps-stats.json -o $(BUILD)/lamps.png

setup-plot:
	@bash scripts/setup.sh plot

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
