#pragma once
// Allocations that fail on purpose, for the out-of-memory paths of portable code. While an
// action runs under CountAllocations or AllocationsOf, every operator new and every malloc,
// calloc and realloc of the test program (on Windows, operator new only) is counted, and the
// chosen ones fail: operator new throws std::bad_alloc, the C functions give null. Leaks are
// LeakSanitizer's to find; `live` shows what an action holds on to when that is the question.

#include <cstddef>

inline constexpr long kEveryAllocation = -1;

// Which allocations fail. Allocations are numbered from 1; failAt 0: none is chosen by number,
// kEveryAllocation: all fail.
struct Refusals {
    long failAt = 0;
    bool onward = false;      // every allocation after failAt fails as well
    std::size_t ceiling = 0;  // any larger request fails; 0 for none
};

// What was asked for while armed, granted or not, except `live`: the blocks obtained less the
// blocks released while armed. Only malloc's requests count in mallocBytes.
struct AllocationCounts {
    long calls = 0;
    long refused = 0;
    std::size_t largest = 0;
    std::size_t mallocBytes = 0;
    long live = 0;
};

void ArmAllocations(const Refusals& refusals);
AllocationCounts DisarmAllocations();

// Runs `action` under `refusals` and returns what it asked for. The action must not throw,
// and must not use the test framework, which allocates.
template <typename Action>
AllocationCounts CountAllocations(const Refusals& refusals, Action&& action) {
    ArmAllocations(refusals);
    action();
    return DisarmAllocations();
}

// Runs `action` with allocation number `failAt` and every one after it failing, as when
// memory has run out, and returns how many allocations it asked for. Failing only the one
// allocation would not do: the JSON reader asks again, for less, when a large block is refused.
template <typename Action>
long AllocationsOf(long failAt, Action&& action) {
    return CountAllocations({failAt, true, 0}, action).calls;
}
