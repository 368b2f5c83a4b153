/*
 * Sends each text to the writer the process slot holds at that moment, so a replaced writer serves
 * the next call.
 */
#include "orv/log/console.hpp"

#include <cstdio>
#include <string>

#include "orv/base/process_slot.hpp"

namespace orv::console {

namespace {

class StdoutWriter : public Writer {
public:
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // A progress text has no newline, so without this it could sit in stdout's buffer unseen.
        std::fflush(stdout);
    }
};

ProcessSlot<Writer, StdoutWriter>& slot() {
    static ProcessSlot<Writer, StdoutWriter> s;
    return s;
}

}  // namespace

void write(std::string_view text) { slot().load()->write(text); }

void printLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    slot().load()->write(line);
}

void setWriter(std::shared_ptr<Writer> writer) { slot().store(std::move(writer)); }

}  // namespace orv::console
