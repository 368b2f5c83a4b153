#pragma once

#include <string>

#include "orv/links/reply_wait.hpp"
#include "orv/links/serial_port.hpp"

namespace orv {

// An open serial port's bytes as the reply reader takes them.
class SerialSource final : public ReplySource {
public:
    explicit SerialSource(SerialPort& port) : port_(port) {}
    std::string read(double seconds) override {
        return seconds > 0 ? port_.readAvailable(seconds) : port_.readWaiting();
    }

private:
    SerialPort& port_;
};

}  // namespace orv
