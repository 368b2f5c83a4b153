#include "orv/base/freed_memory.hpp"

#include <cstdlib>  // names the C library (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orv::memory {

void giveBackFreed() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace orv::memory
