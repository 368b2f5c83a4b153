/*
 * Asks pthreads for the calling thread's stack bounds on its first call, then answers from a
 * thread-local copy.
 */
#include "orv/fork/thread_stack.hpp"

#include <pthread.h>

#include <cstddef>

namespace orv {

const ThreadStack& thisThreadsStack() {
    thread_local const ThreadStack stack = [] {
        ThreadStack found;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
            found.low = reinterpret_cast<std::uintptr_t>(low);
            // One past the end: low 0x1000 and size 0x2000 give 0x3000.
            found.high = found.low + size;
        }
        // Frees what pthread_getattr_np may have allocated, even when the bounds were not read.
        pthread_attr_destroy(&attributes);
        return found;
    }();
    return stack;
}

}  // namespace orv
