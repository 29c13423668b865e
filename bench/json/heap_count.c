/* glibc lets a program replace malloc by defining it; these forward to glibc's own
   allocator, so blocks from before and after counting mix freely. */
#include "heap_count.h"

#include <malloc.h>

/* Called by these names because a plain malloc call inside the malloc below would recurse for
   ever. */
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

static int g_counting;
static size_t g_live;
static size_t g_peak;

static void* Gained(void* block) {
    if (g_counting && block) {
        g_live += malloc_usable_size(block);
        if (g_live > g_peak) g_peak = g_live;
    }
    return block;
}

/* Has to run before the block is released, since malloc_usable_size needs a live block. */
static void Lost(void* block) {
    if (g_counting && block) g_live -= malloc_usable_size(block);
}

void* malloc(size_t size) {
    return Gained(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
    return Gained(__libc_calloc(count, size));
}
void* memalign(size_t alignment, size_t size) {
    return Gained(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
    /* memalign does the counting; a Gained here would add the block twice. */
    return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = memalign(alignment, size);
    if (!block) return 12; /* ENOMEM */
    *out = block;
    return 0;
}

void* realloc(void* block, size_t size) {
    /* Growing a block from 24 to 40 usable bytes takes 24 off and then adds 40, so the peak does
       not include both copies of a block that moves. */
    Lost(block);
    void* moved = __libc_realloc(block, size);
    if (!moved && size) return Gained(block); /* the old block stays */
    return Gained(moved);
}

void free(void* block) {
    Lost(block);
    __libc_free(block);
}

void HeapCountStart(void) {
    g_live = 0;
    g_peak = 0;
    g_counting = 1;
}

size_t HeapCountLive(void) {
    return g_live;
}

size_t HeapCountStop(void) {
    /* g_live keeps its last value, which HeapCountLive returns until the next start. */
    g_counting = 0;
    return g_peak;
}
