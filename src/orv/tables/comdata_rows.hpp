#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "orv/pysem/value.hpp"

// The DATA rows of a calibration table, held compactly until their step mapping is read. A
// four-board table has tens of thousands of them and a driver reads few steps, while as
// Values each row is a heap list of four: building them all up front took about half of a
// table's load time. The step mappings themselves are made when their rows are read, so
// every level of the tree keeps the order the rows gave it; only the entries wait here.
namespace orv::tables {

// One DATA row: its key in the step mapping and the values stored under it.
struct ComDataRow {
    std::string key;
    std::int64_t regs[2];
    double meas[2];
    // Register cells past int64, rare: both exact, in place of `regs`. Kept apart so that the
    // usual row stays plain numbers, which its queue moves as cheaply as before.
    std::unique_ptr<std::array<Value, 2>> wideRegs = nullptr;
};

class ComDataRows {
public:
    // Queues `row` for `step`. The mapping must stay alive until it is filled or the queue
    // is cleared.
    void add(Dict& step, ComDataRow row);
    // Stores the queued rows of `step`, if any, in their order, as [reg, reg, meas, meas]
    // lists; a key given twice keeps its first place and its last values, as in a dict.
    void fill(const Dict& step);
    void fillAll();
    // Drops every queued row, for when the mappings they wait for are replaced.
    void clear();

private:
    struct Queue {
        Dict* step;
        std::vector<ComDataRow> rows;
    };
    static void store(Queue& queue);

    // Keyed by address: a Value holds its dict on the heap, so a step mapping stays where it
    // is while the levels around it grow.
    std::unordered_map<const Dict*, Queue> queues_;
    Queue* last_ = nullptr;  // rows of one step come in runs
};

}  // namespace orv::tables
