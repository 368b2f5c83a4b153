#pragma once

#include <thread>
#include <vector>

namespace orv::testing {

// Runs `body(thread index)` on `count` threads at once and waits for all of them.
template <class Body>
void onThreads(int count, Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
    for (std::thread& t : threads) t.join();
}

}  // namespace orv::testing
