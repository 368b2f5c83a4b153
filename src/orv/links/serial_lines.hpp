#pragma once

#include <optional>
#include <string>

#include "orv/links/reply_wait.hpp"
#include "orv/links/serial_port.hpp"

namespace orv {

// An open serial port's bytes as the reply reader takes them.
class SerialSource final : public ReplySource {
public:
    // `over`: set once a command started inside the wait it serves finished that wait.
    explicit SerialSource(SerialPort& port, const std::optional<HeardReply>* over = nullptr)
        : port_(port), over_(over) {}
    std::string read(double seconds) override {
        if (over_ && *over_) return {};
        return seconds > 0 ? port_.readAvailable(seconds) : port_.readWaiting();
    }

private:
    SerialPort& port_;
    const std::optional<HeardReply>* over_;
};

}  // namespace orv
