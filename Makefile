# make        build build/lamps
# make run    set up what is missing, build and run the benchmark
# make test   set up what is missing, build and run every test
# make windows       set up what is missing and cross-build build-windows/lamps.exe
# make test-windows  set up what is missing, build and run the Windows tests under Wine
BUILD := build
WINDOWS_BUILD := build-windows
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test setup-run setup-test configure clean
.PHONY: windows test-windows setup-windows setup-test-windows configure-windows

all: configure
	cmake --build $(BUILD) --target lamps -j $(JOBS)

run: setup-run all
	./$(BUILD)/lamps

test: setup-test configure
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

setup-run:
	@bash scripts/setup.sh run

setup-test:
	@bash scripts/setup.sh test

# Configured again when the set-up has since brought GoogleTest, so that the tests are there.
configure:
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || \
	    { [ -f /usr/src/googletest/CMakeLists.txt ] && [ ! -f $(BUILD)/tests/CTestTestfile.cmake ]; }; then \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release; \
	fi

windows: setup-windows configure-windows
	cmake --build $(WINDOWS_BUILD) --target lamps -j $(JOBS)

# The Windows tests compare lamps.exe's machine code with the Linux program's, and the
# contenders' with the Linux contender_table's, so those are built too.
test-windows: setup-test-windows all configure-windows
	cmake --build $(BUILD) --target contender_table -j $(JOBS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

setup-windows:
	@bash scripts/setup.sh windows

setup-test-windows:
	@bash scripts/setup.sh test-windows

configure-windows:
	@if [ ! -f $(WINDOWS_BUILD)/CMakeCache.txt ] || \
	    { [ -f /usr/src/googletest/CMakeLists.txt ] && [ ! -f $(WINDOWS_BUILD)/tests/CTestTestfile.cmake ]; }; then \
	  cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	    -DCMAKE_BUILD_TYPE=Release -Dlinux_lamps=$(abspath $(BUILD))/lamps; \
	fi

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
