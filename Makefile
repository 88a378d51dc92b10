# The two commands a new user runs: `make test` and (once there is something to
# show) `make demo`. Both install what is missing first.
BUILD_DIR ?= build
CALVIO_WERROR ?= OFF
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Tests share two cores with whatever else runs; a few at a time keeps time-outs honest.
TEST_JOBS ?= 4

.PHONY: all deps configure build test demo gui sanitize clean

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja \
		-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DCALVIO_WERROR=$(CALVIO_WERROR)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(TEST_JOBS)

# The demo needs only the command-line host, not the test suites.
demo: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target calvio
	$(BUILD_DIR)/bin/calvio demo

# The desktop application on a simulated site (three devices of every model),
# discovered once the window is up.
gui: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target calvio-gui
	$(BUILD_DIR)/bin/calvio-gui --rehearse 3 --discover

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in
# a build folder of its own; a report fails its test.
SANITIZE_DIR ?= build-asan
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCALVIO_SANITIZE=ON \
		-DCALVIO_BUILD_BENCH=OFF -DCALVIO_WERROR=$(CALVIO_WERROR)
	cmake --build $(SANITIZE_DIR) --parallel $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure --parallel $(TEST_JOBS)

clean:
	rm -rf $(BUILD_DIR)
