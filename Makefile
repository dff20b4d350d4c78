# Two builds from one source tree: i386 (the x87 kernels, checked against
# their twins) and the host's amd64 (the portable twins alone).
BUILD   ?= build
JOBS    ?= $(shell nproc)
B32     := $(BUILD)/i386
B64     := $(BUILD)/amd64
CMAKE32 := cmake -S . -B $(B32) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-linux-gnu.cmake
CMAKE64 := cmake -S . -B $(B64)
# The amd64 build again, under AddressSanitizer and UndefinedBehaviorSanitizer,
# with Clang so that the fuzz targets build too.
BSAN    := $(BUILD)/asan
CMAKESAN := CC=clang CXX=clang++ cmake -S . -B $(BSAN) -DGL_TRANSFORM_SANITIZE=ON

.PHONY: all deps build build-sanitized demo test bench clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	$(CMAKE32) -DGL_TRANSFORM_TESTS=ON >/dev/null
	cmake --build $(B32) -j $(JOBS)
	$(CMAKE64) -DGL_TRANSFORM_TESTS=ON >/dev/null
	cmake --build $(B64) -j $(JOBS)

# The main job: the tool over the shipped points with a matrix of each
# category, on the x87 kernels.
demo: build
	./examples/demo.sh $(B32)

build-sanitized: deps
	$(CMAKESAN) -DGL_TRANSFORM_TESTS=ON >/dev/null
	cmake --build $(BSAN) -j $(JOBS)

test: build build-sanitized
	cd $(B32) && ctest --output-on-failure -j $(JOBS)
	cd $(B64) && ctest --output-on-failure -j $(JOBS)
	cd $(BSAN) && ctest --output-on-failure -j $(JOBS)

# Benchmarks (not part of the tests): the x87 kernels, the twins, a plain
# compiled loop and the memory floor on i386; the twins on amd64. Prints the
# ratio tables and draws bench/cycles-per-point.svg from the JSON results.
BENCH_CPU ?= 1
PIN := $(shell command -v taskset >/dev/null && echo taskset -c $(BENCH_CPU))
bench:
	./scripts/install-deps.sh --bench
	$(CMAKE32) -DGL_TRANSFORM_BENCH=ON >/dev/null
	cmake --build $(B32) -j $(JOBS) --target kernels_bench
	$(CMAKE64) -DGL_TRANSFORM_BENCH=ON >/dev/null
	cmake --build $(B64) -j $(JOBS) --target kernels_bench
	$(PIN) $(B32)/bench/kernels_bench \
	  --benchmark_out=$(BUILD)/bench-i386.json --benchmark_out_format=json
	$(PIN) $(B64)/bench/kernels_bench \
	  --benchmark_out=$(BUILD)/bench-amd64.json --benchmark_out_format=json
	./bench/chart.py bench/cycles-per-point.svg $(BUILD)/bench-i386.json
	cmake --build $(B32) -j $(JOBS) --target transform-points c_filter make_points run_measured
	cmake --build $(B64) -j $(JOBS) --target transform-points c_filter make_points run_measured
	PIN="$(PIN)" ./bench/tool_bench.sh $(BUILD)/bench-data $(B64) 6 $(B32) 4

clean:
	rm -rf $(BUILD)
