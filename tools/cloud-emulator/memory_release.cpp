#include "tools/cloud-emulator/memory_release.h"

#include <cstdlib>  // names the C library: __GLIBC__

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tessivar::emulator {

void tune_allocator() {
#ifdef __GLIBC__
  // glibc's own starting value; setting it keeps it from growing.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 2);
#endif
}

void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace tessivar::emulator
