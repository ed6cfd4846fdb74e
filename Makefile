# make demo   set up, build (Release) and run the program on its bundled default
# make test   set up, build with sanitizers (the test programs over one
#             shared library of the subsystems) and run every test; the software
#             GL driver gets two threads per context (hundreds of GL
#             programs otherwise each start one per core), and a test that
#             fails is run once more: its first output stays in the log;
#             the 20 slowest entries are listed at the end; TEST_JOBS entries
#             run at a time (JOBS and half as many again)
# make bench  set up, build (Release) and run the benchmarks; every goal
#             line gathered in one table at the end
# make bench-quick  the same table in a few minutes: only what the figures
#             read, in shorter runs, three lanes of programs side by side
# make install  set up, build (Release) and install the program, its data,
#             a .desktop file and an icon under PREFIX (/usr/local), below
#             DESTDIR when given (a staging folder for packages)
# make fuzz   set up, build the fuzz targets with clang's libFuzzer and the
#             sanitizers, and run each for its fixed number of inputs
JOBS ?= $(shell nproc)
# The suite's entries wait most of their time (paced frames, links with a
# simulated latency, servers, displays): run at one entry a core, the
# suite kept 44 % of the cores busy; at half as many again, 75 %.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + $(JOBS) / 2 )))
GEN  := -G Ninja

.PHONY: setup demo test bench bench-quick bench-build fuzz install clean

PREFIX ?= /usr/local
DESTDIR ?=

setup:
	@bash scripts/setup

build/release/build.ninja: | setup
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF

demo: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS)
	if [ -n "$$DISPLAY" ]; then ./build/release/host/kelvane --demo; else ./build/release/host/kelvane --demo --headless; fi

test: setup
	cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DKELVANE_TEST_SHARED=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && LP_NUM_THREADS=$${LP_NUM_THREADS:-2} \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 --repeat until-pass:2; \
	  status=$$?; sh $(CURDIR)/scripts/slowest_tests.sh Testing/Temporary/LastTest.log 20; exit $$status

bench-build: setup
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_BENCH=ON
	cmake --build build/bench -j $(JOBS)

bench: bench-build
	sh bench/run_benches.sh build/bench

bench-quick: bench-build
	sh bench/run_benches.sh --quick build/bench

fuzz: setup
	cmake -S . -B build/fuzz $(GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1"
	cmake --build build/fuzz -j $(JOBS) --target kelvane_fuzz
	cd build/fuzz && LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/lsan.supp:print_suppressions=0 ctest -L fuzz --output-on-failure -j $(JOBS) --timeout 600

install: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target kelvane
	DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" cmake --install build/release --prefix "$(PREFIX)"

clean:
	rm -rf build
