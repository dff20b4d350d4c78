# Two builds from one source tree: i386 (the x87 kernels, checked against
# their twins) and the host's amd64 (the portable twins alone).
BUILD   ?= build
JOBS    ?= $(shell nproc)
B32     := $(BUILD)/i386
B64     := $(BUILD)/amd64
CMAKE32 := cmake -S . -B $(B32) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-linux-gnu.cmake
CMAKE64 := cmake -S . -B $(B64)

.PHONY: all deps build demo test clean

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

test: build
	cd $(B32) && ctest --output-on-failure -j $(JOBS)
	cd $(B64) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
