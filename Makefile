# The project's front door. Every target installs missing Debian packages first.
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_ARGS ?=
ifeq ($(CI),true)
  CMAKE_ARGS += -DQZ_WERROR=ON
endif

.PHONY: all deps configure build test bench demo fuzz format clean

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=ON $(CMAKE_ARGS)
	cmake --build build-release -j $(JOBS)
	./tools/run-benchmarks.sh build-release

format:
	git ls-files '*.h' '*.hpp' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-release build-asan build-tsan build-fuzz
