# The two commands of the README: `make run` and `make test`.
MAKEFLAGS += --no-print-directory
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
THREADS_BUILD ?= build-threads
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 5
JOBS ?= $(shell nproc)
ARGS ?= boot
IMAGE ?= localhost/qx9:latest

.PHONY: run test test-sanitize test-threads fuzz fuzz-build deps configure build bench image

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/qx9 $(ARGS)

test: build fuzz-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

# The OCI image of the launcher, from Debian's packages (README: "Past one machine").
image: build
	scripts/make-image --build $(BUILD) --tag $(IMAGE)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQX9_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests under ThreadSanitizer: programs, server and boards run on many threads.
test-threads: deps
	@cmake -S . -B $(THREADS_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQX9_SANITIZE_THREADS=ON >/dev/null
	@cmake --build $(THREADS_BUILD) -j $(JOBS)
	cd $(THREADS_BUILD) && ctest --output-on-failure -j $(JOBS)

# The fuzzers, built with clang and libFuzzer, each run for FUZZ_SECONDS
# (`make fuzz FUZZ_SECONDS=600` for a long run); `make test` runs them too.
fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX9_FUZZ=ON \
		-DQX9_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

# The request path's benchmarks in 3 rounds, their medians shown (bench/README.md),
# then the load and attack run, the stalled event streams, the HTTP throughput script,
# a fleet of 100 controllers and the board view's latency in a browser.
bench: build
	$(BUILD)/bin/qx9_bench --benchmark_repetitions=3 --benchmark_display_aggregates_only=true
	$(BUILD)/bin/qx9_attack $(BUILD)/bin/qx9 --seconds 20 --slow 5000 --keepalive 64
	$(BUILD)/bin/qx9_stalled_streams $(BUILD)/bin/qx9 --rounds 5 --seconds 10 --stalled 2000 --board-clients 1024 --reader-must-keep-up 1 --longest-gap-ms 500
	$(BUILD)/bin/qx9_hostage $(BUILD)/bin/qx9 $(BUILD)/tests/cpu/programs --seconds 10 --one-cpu
	bench/http.sh --build $(BUILD)
	$(BUILD)/bin/qx9_fleet_bench $(BUILD)/bin/qx9 --controllers 100 --rounds 50 --idle-seconds 10
	QX9_LAUNCHER=$(BUILD)/bin/qx9 node bench/board_view_latency.mjs
