# Thin wrapper over CMake/Ninja.
#   make        build the suite into build/bin
#   make run    load the simulated driver if none is loaded, start the logger
#   make test   build with sanitizers and run every test through CTest
#               (LABEL=unit, daemon or e2e runs only the tests with that label)
#   make test SANITIZE=thread   the threaded parts' tests (label threads)
#               under ThreadSanitizer, built in build/tsan
#   make bench  build optimised and run the benchmarks
#   make install    install into $(PREFIX) (default /usr/local), under $(DESTDIR) if set
#   make uninstall  remove what make install installed there (DESTDIR, or the machine)
#   make package    build the Debian package tivan_VERSION_ARCH.deb in build/
#                   (MAINTAINER="Name <address>" sets its maintainer, kept in build/)
# ARCH=armhf or ARCH=arm64 builds for that board from a PC, in build/ARCH
# (make ARCH=..., make test ARCH=..., make package ARCH=...): Debian's cross
# compiler and the architecture's libraries; the tests run through
# qemu-user. Unset, or the machine's own architecture: a native build.
# Each target first checks the Debian packages it needs (scripts/prereqs.sh:
# the build group for all, then test, bench or package).
ARCH       ?=
ifneq ($(ARCH),)
ifneq ($(ARCH),$(shell dpkg --print-architecture 2>/dev/null))
ifeq ($(filter armhf arm64,$(ARCH)),)
$(error ARCH=$(ARCH): armhf or arm64)
endif
CROSS      := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/cross-$(ARCH).cmake
BUILD      ?= build/$(ARCH)
TEST_BUILD ?= build/$(ARCH)/test
BENCH_BUILD ?= build/$(ARCH)/bench
endif
endif
PREREQS    := scripts/prereqs.sh $(if $(CROSS),--arch=$(ARCH))
BUILD      ?= build
TEST_BUILD ?= build/test
BENCH_BUILD ?= build/bench
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
# Most tests mostly wait (on tmux, a driver, the clock): four at once per
# CPU keeps the CPUs busy (on 2 CPUs the whole run takes about 16 s). Under
# qemu they compute more (each instruction emulated): two per CPU, so that
# their deadlines hold.
ifneq ($(CROSS),)
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) * 2 )))
endif
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) * 4 )))
LABEL      ?=
SANITIZE   ?=
ifeq ($(SANITIZE),thread)
  TEST_BUILD := build/tsan
  LABEL := $(or $(LABEL),threads)
endif

.PHONY: all build run test bench clean prereqs install uninstall package

all: build

prereqs:
	@$(PREREQS)

build: prereqs
	@cmake -S . -B $(BUILD) -G Ninja $(CROSS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIVAN_TESTS=OFF \
	  $(if $(MAINTAINER),"-DTIVAN_MAINTAINER=$(MAINTAINER)") >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)/bin

# make test: one ctest run, its failed tests' output kept in the log. On failure
# the failed tests' names and output alone are shown (scripts/failed-tests.awk,
# at most 300 lines), then the summary, which stays last. The tests get no
# terminal on their standard input, output or error.
test:
	@$(PREREQS) test
	@cmake -S . -B $(TEST_BUILD) -G Ninja $(CROSS) -DCMAKE_BUILD_TYPE=Debug -DTIVAN_SANITIZE=$(or $(SANITIZE),ON) >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)
	@echo "Running the tests (full log: $(TEST_BUILD)/ctest.log)"
	@cd $(TEST_BUILD) && status=0; \
	  ctest -j $(TEST_JOBS) $(if $(LABEL),-L $(LABEL)) --output-on-failure \
	    </dev/null >ctest.log 2>&1 || status=$$?; \
	  if [ $$status -ne 0 ]; then \
	    echo "Output of the failed tests:"; \
	    awk -f "$(CURDIR)/scripts/failed-tests.awk" ctest.log >failed.log; \
	    head -n 300 failed.log; \
	    lines=$$(wc -l <failed.log); \
	    [ $$lines -le 300 ] || echo "($$((lines - 300)) more lines: $(TEST_BUILD)/failed.log)"; \
	  fi; \
	  sed -n '/tests passed, /,$$p' ctest.log; \
	  exit $$status

bench:
	@$(PREREQS) bench
	@cmake -S . -B $(BENCH_BUILD) -G Ninja $(CROSS) -DCMAKE_BUILD_TYPE=Release -DTIVAN_TESTS=OFF -DTIVAN_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bench/run.sh $(BENCH_BUILD)

# Every install (cpack's too) rewrites install_manifest.txt, so make install
# keeps a list of its own per destination (scripts/install.sh): after a make
# package the manifest lists the package's /usr files, which are dpkg's.
install: build
	@DESTDIR="$(DESTDIR)" scripts/install.sh install $(BUILD) "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/install.sh uninstall $(BUILD)

package: build
	@$(PREREQS) package
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
