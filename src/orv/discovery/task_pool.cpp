#include "orv/discovery/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace orv {

std::size_t defaultPoolSize() {
    return std::min<std::size_t>(32, std::max(1U, std::thread::hardware_concurrency()) + 4);
}

std::vector<RetType> runTasks(const std::vector<std::function<RetType()>>& tasks,
                              std::size_t workers) {
    std::vector<RetType> results(tasks.size());
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto work = [&] {
        for (std::size_t i = next++; i < tasks.size(); i = next++) {
            try {
                results[i] = tasks[i]();
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::jthread> pool;
    for (std::size_t w = 0; w < std::min(std::max<std::size_t>(workers, 1), tasks.size()); ++w)
        pool.emplace_back(work);
    pool.clear();  // joins
    if (failure) std::rethrow_exception(failure);
    return results;
}

}  // namespace orv
