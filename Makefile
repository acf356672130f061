# Front door: every target installs what is missing, configures, builds and runs.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make CXX=clang++ test` (any target) builds with Clang instead of GCC, into build-clang*/.
ifeq ($(origin CXX),command line)
ifneq ($(findstring clang,$(CXX)),)
B_SUFFIX := -clang
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER=$(CXX) -DCMAKE_C_COMPILER=$(subst clang++,clang,$(CXX))
endif
endif
B := build$(B_SUFFIX)

.PHONY: all bootstrap build demo test bench asan tsan cross-armhf install fuzz soak clean

all: build

bootstrap:
	@scripts/bootstrap

$(B)/build.ninja: | bootstrap
	cmake -S . -B $(B) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: bootstrap $(B)/build.ninja
	ninja -C $(B) -j $(JOBS)

demo: build
	$(B)/host/dravik-demo

test: build
	cd $(B) && ctest -j $(JOBS) --output-on-failure --timeout 600

bench: bootstrap
	cmake -S . -B $(B)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	ninja -C $(B)-bench -j $(JOBS)
	scripts/run-bench $(B)-bench

asan: bootstrap
	cmake -S . -B $(B)-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_SANITIZE=address $(CMAKE_FLAGS)
	ninja -C $(B)-asan -j $(JOBS)
	cd $(B)-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-opencv.supp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 900 -LE no-asan

tsan: bootstrap
	cmake -S . -B $(B)-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_SANITIZE=thread $(CMAKE_FLAGS)
	ninja -C $(B)-tsan -j $(JOBS)
	cd $(B)-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 900 -L threaded

# The device build (32-bit ARM, hard-float, NEON): libdravik.so.1 and libaudio_codecs.so.1 for the
# target, the audio tests run under qemu-user, and the road compared with the PC build's.
cross-armhf: build
	@scripts/bootstrap armhf
	cmake -S . -B build-armhf -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DDRAVIK_HOST_BUILD=$(CURDIR)/$(B)
	ninja -C build-armhf -j $(JOBS)
	cd build-armhf && ctest -j $(JOBS) --output-on-failure --timeout 900 -L target

# Fuzzing (Clang's libFuzzer with ASan+UBSan): every harness of fuzz/ for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVIK_SANITIZE=fuzzer \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	ninja -C build-fuzz -j $(JOBS) fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz build-fuzz

# Soak: 1000 board start-up/shut-down cycles and 1000 processing-instance cycles, with the
# process's descriptors, threads and resident memory at the start and the end.
SOAK_CYCLES ?= 1000
soak: build
	$(B)/tests/dravik-soak $(SOAK_CYCLES) $(SOAK_CYCLES)

# make install PREFIX=DIR: libraries, public headers (include/dravik), libdravik.pc, orvela-process.
PREFIX ?= /usr/local
install: build
	cmake --install $(B) --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan build-bench build-armhf build-clang build-clang-asan build-clang-tsan build-clang-bench build-fuzz
