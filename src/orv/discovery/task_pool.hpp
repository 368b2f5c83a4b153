#pragma once

#include <functional>
#include <vector>

#include "orv/base/ret_type.hpp"
#include "orv/base/stop.hpp"

namespace orv {

// The default number of pool workers: enough for one task per address on any ordinary
// computer, capped so that a machine with many addresses does not start hundreds of threads.
std::size_t defaultPoolSize();

// Runs the tasks on `workers` threads at once and returns their results in task order once
// every task has ended. An exception a task lets escape is rethrown after all have ended. The
// caller's wait calls `between` (by default orv::checkStop) between slices; a stop it throws
// cancels the pool: tasks not begun never run, running ones end at their next taskCancelled()
// check, and the stop is thrown on once they have.
std::vector<RetType> runTasks(const std::vector<std::function<RetType()>>& tasks,
                              std::size_t workers = defaultPoolSize(),
                              const std::function<void()>& between = checkStop);

// Whether the pool this task runs in was cancelled; false outside a pool. A long task asks
// between its waits and ends early, with any result (it is not reported).
bool taskCancelled();

}  // namespace orv
