#!/bin/sh
# Configures, builds and runs the ThreadSanitizer build of the shared rings.
#   run_tsan.sh <source dir> <build dir> <C++ compiler>
# A data race fails the run (halt_on_error), as does a failed test.
set -eu
src=$1
build=$2
cxx=$3
cmake -S "$src/tests/diag/tsan" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER="$cxx" -DKELVANE_SOURCE_DIR="$src" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j 4
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/diag_tsan_test"
