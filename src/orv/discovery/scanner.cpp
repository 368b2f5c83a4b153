/*
 * Guards one list of scan lines with a mutex and hands it out only as copies, so readers never
 * hold a reference into it.
 */
#include "orv/discovery/scanner.hpp"

#include <utility>

namespace orv {

namespace {

Value linesValue(std::vector<std::string> lines) {
    ValueList values;
    for (std::string& line : lines) values.emplace_back(std::move(line));
    return Value(std::move(values));
}

}  // namespace

DevScanner::DevScanner() : logger_("Comm") {}

RetType DevScanner::scanWithMode(ScanMode) { return scan(); }

std::vector<std::string> DevScanner::recvQueue() const {
    std::lock_guard lock(queueMutex_);
    return recvQueue_;
}

// The lock covers only the copy; the values are built after it is released.
Value DevScanner::recvQueueValue() const { return linesValue(recvQueue()); }

void DevScanner::clearQueue() {
    std::lock_guard lock(queueMutex_);
    recvQueue_.clear();
}

void DevScanner::appendLine(std::string line) {
    std::lock_guard lock(queueMutex_);
    recvQueue_.push_back(std::move(line));
}

Value DevScanner::publishLines(std::vector<std::string> lines) {
    {
        std::lock_guard lock(queueMutex_);
        // Copied, since the result below still needs the lines and must not reread the shared
        // list.
        recvQueue_ = lines;
    }
    return linesValue(std::move(lines));
}

}  // namespace orv
