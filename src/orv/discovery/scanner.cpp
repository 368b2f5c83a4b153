#include "orv/discovery/scanner.hpp"

#include <utility>

namespace orv {

DevScanner::DevScanner() : logger_("Comm") {}

RetType DevScanner::scanWithMode(ScanMode) { return scan(); }

std::vector<std::string> DevScanner::recvQueue() const {
    std::lock_guard lock(queueMutex_);
    return recvQueue_;
}

Value DevScanner::recvQueueValue() const {
    ValueList lines;
    for (std::string& line : recvQueue()) lines.emplace_back(std::move(line));
    return Value(std::move(lines));
}

void DevScanner::clearQueue() {
    std::lock_guard lock(queueMutex_);
    recvQueue_.clear();
}

void DevScanner::appendLine(std::string line) {
    std::lock_guard lock(queueMutex_);
    recvQueue_.push_back(std::move(line));
}

}  // namespace orv
