# Front door: every target installs what is missing, configures, builds and runs.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap build demo test bench asan tsan clean

all: build

bootstrap:
	@scripts/bootstrap

build/build.ninja: | bootstrap
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: bootstrap build/build.ninja
	ninja -C build -j $(JOBS)

demo: build
	build/host/dravik-demo

test: build
	cd build && ctest -j $(JOBS) --output-on-failure --timeout 600

bench: bootstrap
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	ninja -C build-bench -j $(JOBS)
	scripts/run-bench build-bench

asan: bootstrap
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_SANITIZE=address $(CMAKE_FLAGS)
	ninja -C build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 900 -LE no-asan

tsan: bootstrap
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_SANITIZE=thread $(CMAKE_FLAGS)
	ninja -C build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 900 -L threaded

clean:
	rm -rf build build-asan build-tsan build-bench
