#pragma once
// Allocations that fail on purpose, for the out-of-memory paths of portable code. While an
// action runs under AllocationsOf, every operator new and every malloc, calloc and realloc
// of the test program (on Windows, operator new only) is counted, and the chosen ones
// fail: operator new throws std::bad_alloc, the C functions give null. Leaks are LeakSanitizer's to find.

inline constexpr long kEveryAllocation = -1;

void ArmAllocations(long failAt);
long DisarmAllocations();

// Runs `action` with allocation number `failAt` and every one after it failing, as when
// memory has run out (numbered from 1; 0: none fails; kEveryAllocation: all fail), and
// returns how many allocations it asked for. Failing only the one allocation would not do:
// the JSON reader asks again, for less, when a large block is refused. The action
// must not throw, and must not use the test framework, which allocates.
template <typename Action>
long AllocationsOf(long failAt, Action&& action) {
    ArmAllocations(failAt);
    action();
    return DisarmAllocations();
}
