#pragma once

#include <functional>
#include <vector>

#include "orv/base/ret_type.hpp"

namespace orv {

// The default number of pool workers: enough for one task per address on any ordinary
// computer, capped so that a machine with many addresses does not start hundreds of threads.
std::size_t defaultPoolSize();

// Runs the tasks on `workers` threads at once and returns their results in task order once
// every task has ended. An exception a task lets escape is rethrown after all have ended.
std::vector<RetType> runTasks(const std::vector<std::function<RetType()>>& tasks,
                              std::size_t workers = defaultPoolSize());

}  // namespace orv
