# Thin wrapper over CMake/Ninja.
#   make        build the suite into build/bin
#   make run    load the simulated driver if none is loaded, start the logger
#   make test   build with sanitizers and run every test through CTest
#   make bench  build optimised and run the benchmarks
#   make install    install into $(PREFIX) (default /usr/local), under $(DESTDIR) if set
#   make uninstall  remove what make install installed (from install_manifest.txt)
#   make package    build the Debian package tivan_VERSION_ARCH.deb in build/
BUILD      ?= build
TEST_BUILD ?= build/test
BENCH_BUILD ?= build/bench
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local

.PHONY: all build run test bench clean prereqs install uninstall package

all: build

prereqs:
	@scripts/prereqs.sh

build: prereqs
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIVAN_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)/bin

test: prereqs
	@cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIVAN_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/prereqs.sh --bench
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIVAN_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bench/run.sh $(BENCH_BUILD)

install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P cmake/uninstall.cmake

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
