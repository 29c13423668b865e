#include "tests/shared/failing_allocator.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

// The C functions are reached through the linker's --wrap, so that the code under test,
// the JSON reader included, needs no hook of its own. Not on Windows: MinGW's runtime
// allocates with malloc to throw an exception, and fails outright where it cannot, so
// there only operator new fails.
#ifdef _WIN32
static void* __real_malloc(std::size_t size) { return std::malloc(size); }
static void __real_free(void* block) { std::free(block); }
#else
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
}
#endif

namespace {

bool g_armed = false;
Refusals g_refusals;
AllocationCounts g_counts;

bool Refuse(std::size_t size) {
    if (!g_armed) return false;
    ++g_counts.calls;
    g_counts.largest = std::max(g_counts.largest, size);
    const long failAt = g_refusals.failAt;
    const bool refused = failAt == kEveryAllocation || g_counts.calls == failAt ||
                         (g_refusals.onward && failAt > 0 && g_counts.calls > failAt) ||
                         (g_refusals.ceiling && size > g_refusals.ceiling);
    g_counts.refused += refused;
    return refused;
}

void* Granted(void* block) {
    g_counts.live += g_armed && block;
    return block;
}

void* Allocate(std::size_t size) {
    return Refuse(size) ? nullptr : Granted(__real_malloc(size ? size : 1));
}

void Release(void* block) {
    g_counts.live -= g_armed && block;
    __real_free(block);
}

}  // namespace

void ArmAllocations(const Refusals& refusals) {
    g_refusals = refusals;
    g_counts = {};
    g_armed = true;
}

AllocationCounts DisarmAllocations() {
    g_armed = false;
    return g_counts;
}

#ifndef _WIN32
extern "C" {
void* __wrap_malloc(std::size_t size) {
    g_counts.mallocBytes += g_armed ? size : 0;
    return Refuse(size) ? nullptr : Granted(__real_malloc(size));
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
    return Refuse(count * size) ? nullptr : Granted(__real_calloc(count, size));
}
void* __wrap_realloc(void* block, std::size_t size) {
    if (Refuse(size)) return nullptr;
    void* moved = __real_realloc(block, size);
    return block ? moved : Granted(moved);
}
void __wrap_free(void* block) { Release(block); }
}
#endif

// Every replaceable form but the aligned ones, so that each block goes back the way it
// came (the sanitizers' own forms would report malloc against operator delete).
void* operator new(std::size_t size) {
    void* block = Allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
