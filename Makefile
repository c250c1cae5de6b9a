# The project's front door. Every target first installs the missing Debian packages it needs, and
# only those (tools/install-deps.sh names them by purpose).
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_ARGS ?=
ifeq ($(CI),true)
  CMAKE_ARGS += -DQZ_WERROR=ON
endif

.PHONY: all deps configure build test test-real test-clang bench bench-real demo package fuzz \
  stress format format-check tidy clean

all: build

deps:
	@./tools/install-deps.sh build test

configure: deps
	cmake -S . -B $(BUILD) -DQZ_BUILD_TESTS=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite against an installed CppMicroServices 3.8.12 and its Declarative Services runtime,
# warnings as errors. No LD_LIBRARY_PATH: the build's run paths find the framework.
CPPMICROSERVICES_PREFIX ?= $(HOME)/.cache/cppmicroservices-3.8.12
REAL_BUILD ?= build-real
test-real: deps
	@test -f $(CPPMICROSERVICES_PREFIX)/share/cppmicroservices3/cmake/CppMicroServicesConfig.cmake || \
	  { echo "no CppMicroServices 3 installed in $(CPPMICROSERVICES_PREFIX): set CPPMICROSERVICES_PREFIX" >&2; exit 1; }
	cmake -S . -B $(REAL_BUILD) -DUSE_SYSTEM_CPPMICROSERVICES=ON \
	  -DCMAKE_PREFIX_PATH=$(CPPMICROSERVICES_PREFIX) -DQZ_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(REAL_BUILD) -j $(JOBS)
	ctest --test-dir $(REAL_BUILD) --output-on-failure -j $(JOBS)

# The suite built with clang (Debug, warnings as errors) in its own tree: the project builds with
# g++ and clang. GNU ld embeds bundle resources (see fuzz below).
CLANG_BUILD ?= build-clang
test-clang: deps
	@./tools/install-deps.sh clang
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_LINKER=ld.bfd -DQZ_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

# Release trees of every benchmark program, run by tools/run-benchmarks.sh, which fails when a
# program fails or a ratio is missing, and writes the run's ratios into verification/bench/README.md. bench_startup generates BENCH_BUNDLES bundles of each form
# (500, 1000 or 2000).
BENCH_BUNDLES ?= 2000
BENCH_CMAKE_ARGS = -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=ON \
  -DQZ_STARTUP_BUNDLES=$(BENCH_BUNDLES)
bench:
	@./tools/install-deps.sh bench
	cmake -S . -B build-release $(BENCH_CMAKE_ARGS) $(CMAKE_ARGS)
	cmake --build build-release -j $(JOBS)
	./tools/run-benchmarks.sh build-release

# The same against the installed CppMicroServices and its Declarative Services runtime
# (as test-real); no LD_LIBRARY_PATH: the programs' run paths find the framework.
REAL_BENCH_BUILD ?= build-real-release
bench-real:
	@./tools/install-deps.sh bench
	@test -f $(CPPMICROSERVICES_PREFIX)/share/cppmicroservices3/cmake/CppMicroServicesConfig.cmake || \
	  { echo "no CppMicroServices 3 installed in $(CPPMICROSERVICES_PREFIX): set CPPMICROSERVICES_PREFIX" >&2; exit 1; }
	cmake -S . -B $(REAL_BENCH_BUILD) $(BENCH_CMAKE_ARGS) -DUSE_SYSTEM_CPPMICROSERVICES=ON \
	  -DCMAKE_PREFIX_PATH=$(CPPMICROSERVICES_PREFIX) $(CMAKE_ARGS)
	cmake --build $(REAL_BENCH_BUILD) -j $(JOBS)
	./tools/run-benchmarks.sh $(REAL_BENCH_BUILD)

# The greeting sample end to end: its bundle is activated only when its first message arrives.
# The sample file holds one bad line on purpose, so the host exits with 1 (some message failed);
# that outcome is the demo's success, any other status fails the target. Builds the host and the
# bundles only; a new tree is configured without the test suite, which `make test` then adds.
demo:
	@./tools/install-deps.sh build
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DQZ_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target connector-json-host greeting_bundle
	$(BUILD)/bin/connector-json-host --log debug convert examples/greeting/messages.jsonl \
	  || test $$? -eq 1
	@echo "demo: the host exits with 1 here, line 3 of the sample lacks its name on purpose"

# The Debian package of $(BUILD): $(BUILD)/connector-json-activator_<version>_amd64.deb.
package: build
	@./tools/install-deps.sh package
	cd $(BUILD) && cpack -G DEB

# libFuzzer targets (clang, ASan+UBSan), each run FUZZ_SECONDS on a copy of its seed corpus.
# Clang-only warnings of other folders do not stop fuzzing; the g++ build is the warnings gate.
# GNU ld embeds bundle resources: ld.lld refuses `-r --format=binary` without an emulation.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
FUZZ_CMAKE_ARGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQZ_BUILD_FUZZ=ON -DQZ_BUILD_TESTS=OFF \
  -DQZ_BUILD_EXAMPLES=OFF -DQZ_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_LINKER=ld.bfd

fuzz:
	@./tools/install-deps.sh build fuzz
	cmake -S . -B $(FUZZ_BUILD) $(FUZZ_CMAKE_ARGS) $(CMAKE_ARGS) -DQZ_WERROR=OFF
	cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)
	./verification/fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The deferred loader's model test for STRESS_SECONDS on new seeds (the first one is printed;
# QZ_MODEL_FIRST_SEED picks it). On a sanitizer tree: make stress BUILD=build-tsan, after
# configuring and building that tree as .ci/run does.
STRESS_SECONDS ?= 1800
stress: build
	QZ_MODEL_SECONDS=$(STRESS_SECONDS) $(BUILD)/bin/deferred_loader_model_test

format:
	@./tools/install-deps.sh format
	git ls-files '*.h' '*.hpp' '*.cpp' | xargs clang-format -i

# Fails, naming each file, where a tracked source differs from what .clang-format makes of it.
format-check:
	@./tools/install-deps.sh format
	git ls-files '*.h' '*.hpp' '*.cpp' | xargs clang-format --dry-run -Werror

# The checks of .clang-tidy over the bundle's folders, through the compile database of $(BUILD).
tidy: configure
	@./tools/install-deps.sh tidy
	JOBS=$(JOBS) ./tools/run-clang-tidy.sh $(BUILD)

clean:
	rm -rf build build-release build-asan build-tsan build-fuzz build-real build-clang build-real-release
