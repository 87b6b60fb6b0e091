/*
 * Replaces the plain and nothrow forms of global operator new and delete with malloc and free,
 * keeping three atomic totals on the way. Memory handed out passes through counted, memory given
 * back through release, and the bench functions read the totals.
 */
#include "bench/allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_bytes{0};
std::atomic<long> g_peak{0};

void* counted(void* p) {
    if (p == nullptr) return p;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // The usable size can exceed the size asked for; release subtracts the same measure, so the
    // total balances.
    const long size = long(malloc_usable_size(p));
    const long now = g_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    long peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak: with now 500 and peak 400, another thread's 600 ends the
    // loop.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    // The size must be read before free, while the block is still ours.
    g_bytes.fetch_sub(long(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

long bench::allocationCount() { return g_allocations.load(std::memory_order_relaxed); }
long bench::liveBytes() { return g_bytes.load(std::memory_order_relaxed); }
long bench::peakBytes() { return g_peak.load(std::memory_order_relaxed); }
// Restarts from the bytes now live, not from zero.
void bench::resetPeakBytes() { g_peak.store(g_bytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }

// Our new allocates with malloc, so our delete frees with free; gcc cannot see the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // malloc(0) may answer null, which would look like a failure, so zero asks for one byte.
    if (void* p = counted(std::malloc(size ? size : 1))) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
// The nothrow forms too (the standard library's temporary buffers use them), so
// every pointer our delete frees came from our malloc.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted(std::malloc(size ? size : 1)); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
#pragma GCC diagnostic pop
