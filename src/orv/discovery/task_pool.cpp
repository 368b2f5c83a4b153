#include "orv/discovery/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "orv/base/stop.hpp"
#include "orv/log/log.hpp"

namespace orv {

namespace {

// The pool the calling thread works for, if any: what taskCancelled() reads.
thread_local const std::atomic<bool>* poolCancelled = nullptr;

// Counts the workers still running, for the caller's wait.
class Running {
public:
    explicit Running(std::size_t workers) : left_(workers) {}
    void done() {
        std::lock_guard lock(mutex_);
        --left_;
        allDone_.notify_all();
    }
    // Waits until every worker is done, asking between slices whether the caller should stop
    // (a Ctrl-C on the thread that scans): the workers would otherwise hold it for a whole
    // listening window.
    void wait(const std::function<void()>& between) {
        const auto slice = std::chrono::duration<double>(kStopCheckSeconds);
        std::unique_lock lock(mutex_);
        while (!allDone_.wait_for(lock, slice, [this] { return left_ == 0; })) {
            lock.unlock();
            between();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable allDone_;
    std::size_t left_;
};

}  // namespace

std::size_t defaultPoolSize() {
    return std::min<std::size_t>(32, std::max(1U, std::thread::hardware_concurrency()) + 4);
}

bool taskCancelled() { return poolCancelled && poolCancelled->load(std::memory_order_relaxed); }

std::vector<RetType> runTasks(const std::vector<std::function<RetType()>>& tasks,
                              std::size_t workers, const std::function<void()>& between) {
    std::vector<RetType> results(tasks.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const std::size_t started = std::min(std::max<std::size_t>(workers, 1), tasks.size());
    Running running(started);
    // The workers write their records where the caller writes its own (held for another
    // thread, when the caller's are).
    log::Sink* const records = log::threadScopedSink();
    auto work = [&] {
        const log::ThreadSinkScope writesAsCaller(records);
        poolCancelled = &cancelled;
        for (std::size_t i = next++; i < tasks.size() && !cancelled; i = next++) {
            try {
                results[i] = tasks[i]();
                // What the host's code raised where the task's records were handed over is
                // the task's failure: the worker has no caller of its own to raise it to.
                throwKeptStop();
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
        poolCancelled = nullptr;
        running.done();
    };
    std::vector<std::jthread> pool;
    for (std::size_t w = 0; w < started; ++w) pool.emplace_back(work);
    try {
        running.wait(between);
    } catch (const StopRequest&) {  // the tasks end at their next check; nothing is reported
        cancelled = true;
        pool.clear();  // joins
        throw;
    }
    pool.clear();  // joins
    if (failure) std::rethrow_exception(failure);
    return results;
}

}  // namespace orv
