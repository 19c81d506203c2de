# make        build build/lamps
# make run    set up what is missing, build and run the benchmark
# make test   set up what is missing, build and run every test
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test setup-run setup-test configure clean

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

clean:
	rm -rf $(BUILD)
