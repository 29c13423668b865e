#include "tests/shared/failing_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// The C functions are reached through the linker's --wrap, so that the code under test,
// the JSON reader included, needs no hook of its own. Not on Windows: MinGW's runtime
// allocates with malloc to throw an exception, and fails outright where it cannot, so
// there only operator new fails.
#ifdef _WIN32
static void* __real_malloc(std::size_t size) { return std::malloc(size); }
#else
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
}
#endif

namespace {

bool g_armed = false;
long g_calls = 0;
long g_failAt = 0;

bool Refuse() {
    if (!g_armed) return false;
    ++g_calls;
    return g_failAt == kEveryAllocation || (g_failAt > 0 && g_calls >= g_failAt);
}

}  // namespace

void ArmAllocations(long failAt) {
    g_calls = 0;
    g_failAt = failAt;
    g_armed = true;
}

long DisarmAllocations() {
    g_armed = false;
    return g_calls;
}

#ifndef _WIN32
extern "C" {
void* __wrap_malloc(std::size_t size) { return Refuse() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(std::size_t count, std::size_t size) {
    return Refuse() ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
    return Refuse() ? nullptr : __real_realloc(block, size);
}
}
#endif

// Every replaceable form but the aligned ones, so that each block goes back the way it
// came (the sanitizers' own forms would report malloc against operator delete).
void* operator new(std::size_t size) {
    void* block = Refuse() ? nullptr : __real_malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Refuse() ? nullptr : __real_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
