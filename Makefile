# make demo   set up, build (Release) and run the program on its bundled default
# make test   set up, build with sanitizers and run every test
# make bench  set up, build (Release) and run the benchmarks
JOBS ?= $(shell nproc)
GEN  := -G Ninja

.PHONY: setup demo test bench clean

setup:
	@bash scripts/setup

build/release/build.ninja: | setup
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF

demo: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS)
	if [ -n "$$DISPLAY" ]; then ./build/release/host/kelvane --demo; else ./build/release/host/kelvane --demo --headless; fi

test: setup
	cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1"
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: setup
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	./build/bench/bench/kelvane_bench
	./build/bench/bench/disc/kelvane_disc_bench
	./build/bench/bench/launcher/kelvane_launcher_bench
	./build/bench/bench/enhance/kelvane_enhance_bench

clean:
	rm -rf build
