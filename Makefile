# Four test builds from one source tree, configured from CMakePresets.json
# (`cmake --preset NAME` does the same by hand):
#   i386     the x87 kernels, the SSE2 and AVX2 ones, the portable kernels;
#            the library shared, so the kernels are proven position
#            independent in a .so
#   amd64    the host's: the x87, SSE2, AVX2 and portable kernels; the library
#            static
#   aarch64  cross-compiled with clang against Debian's arm64 libraries, the
#            tests run under qemu-user; the portable kernels, the library shared
#   asan     amd64 again with clang, under AddressSanitizer and
#            UndefinedBehaviorSanitizer, and the fuzz targets
# Each build first installs the Debian packages it alone needs, if missing
# (root only then). Each test build also builds and installs the library's
# other form for its consumer test. Configure output goes to /dev/null but
# for the one-line summary of what each build holds (a NOTICE, on standard
# error).
BUILD   ?= build
JOBS    ?= $(shell nproc)
B32     := $(BUILD)/i386
B64     := $(BUILD)/amd64
BARM    := $(BUILD)/aarch64
BSAN    := $(BUILD)/asan
# The toolchain files, for the benchmark builds below.
I386    := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-linux-gnu.cmake
AARCH64 := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake

.PHONY: all deps build build-i386 build-amd64 build-aarch64 build-sanitized demo test bench \
        bench-chart clean

all: build

# Everything the four test builds need.
deps:
	./scripts/install-deps.sh

build: build-i386 build-amd64 build-aarch64

# A test build: its packages, the preset (every cache setting said again, so
# that nothing an earlier configure left decides what it holds), the build.
define test_build
	./scripts/install-deps.sh $(1)
	cmake --preset $(1) -B $(2) >/dev/null
	cmake --build $(2) -j $(JOBS)
endef

build-i386:
	$(call test_build,i386,$(B32))

build-amd64:
	$(call test_build,amd64,$(B64))

build-aarch64:
	$(call test_build,aarch64,$(BARM))

build-sanitized:
	$(call test_build,asan,$(BSAN))

# The main job: the tool over the shipped points with a matrix of each
# category, each run through the implementation the dispatcher chooses on
# this machine (named in each run's report), from the i386 build.
demo: build-i386
	./examples/demo.sh $(B32)

# Every suite runs, whichever fails; the status is the worst.
test: build build-sanitized
	@status=0; for b in $(B32) $(B64) $(BARM) $(BSAN); do \
	  echo "== ctest: $$b"; \
	  (cd $$b && ctest --output-on-failure -j $(JOBS)) || status=1; \
	done; exit $$status

# Benchmarks (not part of the tests), in builds of their own. By default the
# short sweep, about 3.5 minutes here: on i386 and amd64, every kernel at 4096
# points, stride 8, in the three precisions; the dispatcher and the plain
# loops (long double; float for SSE2 and AVX2) from 1 to 4M points; the
# SIMD kernels on data that makes them recompute; the workload suite and
# its points3 and points4 grid; then
# the tool against a C filter on 1 million points. FULL=1 adds every size
# and stride 16 for every kernel, every mode of every implementation on the
# workload suite, blocks twenty times longer, the tool on 10 million points,
# and the aarch64 build under qemu (the portable kernels, the model and the
# plain loop at 4096 points, stride 8, the default mode, and the portable
# cells of both workload grids, against Debian's
# arm64 Google Benchmark unpacked into $(ARMBENCH_PREFIX)); about 2.5 hours.
# Prints the ratio tables and the workload tables, and draws the charts into
# $(BUILD)/; `make bench-chart` then draws the README's copies under bench/
# and rewrites the README's workload tables from the same run's JSON.
# A benchmark reports: no measured figure fails it.
FULL    ?=
BENCH_CPU ?= 1
PIN     := $(shell command -v taskset >/dev/null && echo taskset -c $(BENCH_CPU))
BENCH32 := $(BUILD)/bench-i386
BENCH64 := $(BUILD)/bench-amd64
BENCHARM := $(BUILD)/bench-aarch64
ARMBENCH_PREFIX := $(abspath $(BUILD)/arm64-benchmark)
QEMU_ARM := qemu-aarch64 -L /usr/aarch64-linux-gnu
ARM_FILTER := ^((portable|model|plain)/[^/]+/n:4096/stride:8/bits:3/|workload(34)?/portable/)
BENCHING := -DGL_TRANSFORM_TESTS=OFF -DGL_TRANSFORM_BENCH=ON
BENCH_TARGETS := kernels_bench transform-points c_filter make_points run_measured
SWEEP   := $(if $(FULL),--full)
RESULTS := $(BUILD)/bench-i386.json $(BUILD)/bench-amd64.json
bench:
	./scripts/install-deps.sh --bench
	cmake -S . -B $(BENCH32) $(I386) $(BENCHING) >/dev/null
	cmake --build $(BENCH32) -j $(JOBS) --target $(BENCH_TARGETS)
	cmake -S . -B $(BENCH64) $(BENCHING) >/dev/null
	cmake --build $(BENCH64) -j $(JOBS) --target $(BENCH_TARGETS)
	$(PIN) $(BENCH32)/bench/kernels_bench $(SWEEP) \
	  --benchmark_out=$(BUILD)/bench-i386.json --benchmark_out_format=json
	$(PIN) $(BENCH64)/bench/kernels_bench $(SWEEP) \
	  --benchmark_out=$(BUILD)/bench-amd64.json --benchmark_out_format=json
ifneq ($(FULL),)
	./scripts/arm64-benchmark.sh $(ARMBENCH_PREFIX)
	cmake -S . -B $(BENCHARM) $(AARCH64) $(BENCHING) \
	  -DCMAKE_PREFIX_PATH=$(ARMBENCH_PREFIX)/usr >/dev/null
	cmake --build $(BENCHARM) -j $(JOBS) --target kernels_bench
	$(PIN) $(QEMU_ARM) $(BENCHARM)/bench/kernels_bench --full '--benchmark_filter=$(ARM_FILTER)' \
	  --benchmark_out=$(BUILD)/bench-aarch64.json --benchmark_out_format=json
endif
	./bench/workloads.py $(RESULTS)
	./bench/chart.py $(BUILD) $(RESULTS)
	PIN="$(PIN)" FULL="$(FULL)" ./bench/tool_bench.sh $(BUILD)/bench-data $(BENCH64) 6 $(BENCH32) 4

# The charts and the README's workload tables from the last `make bench`.
bench-chart:
	@for f in $(RESULTS); do \
	  [ -s $$f ] || { echo "$$f: missing; run make bench first" >&2; exit 1; }; \
	done
	./bench/chart.py bench $(RESULTS)
	./bench/workloads.py --readme README.md $(RESULTS)

clean:
	rm -rf $(BUILD)
