// What the allocation-counting test binary's operator new has seen: the
// number of allocations and the largest single request.
#pragma once
#include <atomic>
#include <cstddef>

extern std::atomic<long> g_allocations;
extern std::atomic<size_t> g_largest_allocation;
