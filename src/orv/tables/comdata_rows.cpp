/*
 * Parks parsed rows in one queue per step mapping and turns a queue into dict entries when its
 * step is read. Storing moves the rows out, so a queue is dropped once stored.
 */
#include "orv/tables/comdata_rows.hpp"

namespace orv::tables {

void ComDataRows::add(Dict& step, ComDataRow row) {
    if (!last_ || last_->step != &step) {
        // An existing queue for the step is reused; the pointer stays valid because unordered_map
        // never relocates its elements when it rehashes.
        last_ = &queues_.try_emplace(&step, Queue{&step, {}}).first->second;
    }
    last_->rows.push_back(std::move(row));
}

void ComDataRows::fill(const Dict& step) {
    const auto it = queues_.find(&step);
    if (it == queues_.end()) return;
    store(it->second);
    // The next add dereferences last_, so it must not outlive the erased queue.
    if (last_ == &it->second) last_ = nullptr;
    queues_.erase(it);
}

void ComDataRows::fillAll() {
    for (auto& [step, queue] : queues_) store(queue);
    clear();
}

void ComDataRows::clear() {
    queues_.clear();
    last_ = nullptr;
}

void ComDataRows::store(Queue& queue) {
    Dict& step = *queue.step;
    step.reserve(step.size() + queue.rows.size());
    for (ComDataRow& row : queue.rows) {
        ValueList values;
        values.reserve(4);
        if (row.wideRegs) {
            values.push_back(std::move((*row.wideRegs)[0]));
            values.push_back(std::move((*row.wideRegs)[1]));
        } else {
            values.emplace_back(row.regs[0]);
            values.emplace_back(row.regs[1]);
        }
        values.emplace_back(row.meas[0]);
        values.emplace_back(row.meas[1]);
        step.set(Value(std::move(row.key)), Value(std::move(values)));
    }
}

}  // namespace orv::tables
