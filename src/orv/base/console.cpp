/*
 * Prints a line through the installed writer, or to stdout when there is none; both functions
 * reach the shared writer pointer only under one mutex.
 */
#include "orv/base/console.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace orv::console {

namespace {

std::mutex& writerMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const Writer>& installed() {
    static std::shared_ptr<const Writer> w;
    return w;
}

}  // namespace

void printLine(std::string_view text) {
    std::shared_ptr<const Writer> w;
    {
        std::lock_guard lock(writerMutex());
        // This copy keeps the writer alive outside the lock, even if setWriter replaces it
        // mid-call.
        w = installed();
    }
    std::string line(text);
    line += '\n';
    if (w) {
        (*w)(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void setWriter(Writer writer) {
    std::lock_guard lock(writerMutex());
    installed() = writer ? std::make_shared<const Writer>(std::move(writer)) : nullptr;
}

}  // namespace orv::console
