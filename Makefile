# The two commands of the README, and the hand-run extras.
#   make run    install what is missing, build, start the companion
#   make test   install what is missing, build the normal and the sanitizer
#               configurations and run every test: the native ones in both,
#               the web page's (which hold no native code) in the normal one
#   make bench  build and run the benchmarks
#   make fuzz   build and run the fuzz targets (FUZZ_SECONDS each)

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

BUILD := build/release
ASAN := build/asan
BENCH := build/bench
FUZZ := build/fuzz

.PHONY: run test bootstrap configure build build-asan bench fuzz clean

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEL_BUILD_BENCH=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer tree packs the page the normal tree builds (the page holds no
# native code), and the page's own tests run in the normal tree alone. It is
# built after the normal tree, never beside it: under `make -j` two ninjas
# would otherwise run in the normal tree at once, and one ninja already takes
# every core.
build-asan: build
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVEL_SANITIZE=ON \
	  -DMORVEL_WEB_PAGE=$(abspath $(BUILD))/web/dist $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)

run: build
	$(BUILD)/apps/desktop/core/morvel

test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: bootstrap
	cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEL_BUILD_TESTS=OFF -DMORVEL_BUILD_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

fuzz: bootstrap
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMORVEL_BUILD_TESTS=OFF -DMORVEL_BUILD_FUZZ=ON
	cmake --build $(FUZZ) -j $(JOBS)
	@for f in $(FUZZ)/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; \
	  name=$$(basename $$f); mkdir -p $(FUZZ)/corpus/$$name; \
	  seeds=; [ -d fuzz/seeds/$$name ] && seeds=fuzz/seeds/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ)/ \
	    $(FUZZ)/corpus/$$name $$seeds \
	    > $(FUZZ)/$$name.log 2>&1; status=$$?; \
	  tail -n 12 $(FUZZ)/$$name.log; [ $$status -eq 0 ] || exit 1; \
	done

clean:
	rm -rf build
