#pragma once
// Counts the heap a reader holds: every allocation of the process goes through the
// definitions in heap_count.c, which add up usable block sizes while counting is on.
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
void HeapCountStart(void);
size_t HeapCountLive(void);
size_t HeapCountStop(void); /* the peak since the start */
#ifdef __cplusplus
}
#endif
