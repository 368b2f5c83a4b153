#pragma once

// A scripted serial system for the link and scanner tests: each named device answers line
// reads from a script and records what was written and how its ports were opened.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orv/links/serial_port.hpp"

namespace orv::testing {

// A line read returns the text ("" = time-out) or fails with the error.
using ReadStep = std::variant<std::string, SerialError>;

struct FakeDevice {
    std::deque<ReadStep> lines;      // what each read brings; "" or nothing left = time-out
    std::string pending;             // arrived and unread: reads take it before the script
    std::deque<std::string> bursts;  // what the device sends back at once, one per write
    std::optional<SerialError> openError;
    std::optional<SerialError> writeError;  // once
    std::vector<std::string> writes;
    std::vector<bool> dtrAtOpen;
    std::vector<double> timeoutAtRead;
    int portsMade = 0;
    int opens = 0;
    int closes = 0;
    int openNow = 0;
};

class FakePort : public SerialPort {
public:
    explicit FakePort(FakeDevice& dev, double timeout) : dev_(dev), timeout_(timeout) {}
    ~FakePort() override { close(); }
    void open() override {
        if (open_) throw SerialError("Port is already open.");
        if (dev_.openError) throw *dev_.openError;
        open_ = true;
        ++dev_.opens;
        ++dev_.openNow;
        dev_.dtrAtOpen.push_back(dtr_);
    }
    bool isOpen() const override { return open_; }
    void close() override {
        if (!open_) return;
        open_ = false;
        ++dev_.closes;
        --dev_.openNow;
    }
    void setTimeout(double s) override { timeout_ = s; }
    double timeout() const override { return timeout_; }
    void setDtr(bool on) override { dtr_ = on; }
    bool dtr() const override { return dtr_; }
    bool dsr() override { return false; }
    bool xonxoff() const override { return false; }
    bool rtscts() const override { return false; }
    std::string read(std::size_t n) override {
        std::string out = dev_.pending.substr(0, n);
        dev_.pending.erase(0, out.size());
        return out;
    }
    std::string readAvailable(double) override {
        if (!open_) throw SerialError("Attempting to use a port that is not open");
        dev_.timeoutAtRead.push_back(timeout_);
        if (!dev_.pending.empty()) return read(dev_.pending.size());
        if (dev_.lines.empty()) return "";
        ReadStep step = std::move(dev_.lines.front());
        dev_.lines.pop_front();
        if (auto* err = std::get_if<SerialError>(&step)) throw *err;
        return std::get<std::string>(step);
    }
    std::string readWaiting() override { return read(dev_.pending.size()); }
    std::size_t waiting() override { return dev_.pending.size(); }
    void write(std::string_view data, const WriteStop*) override {
        if (!open_) throw SerialError("Attempting to use a port that is not open");
        if (dev_.writeError) {
            SerialError err = *dev_.writeError;
            dev_.writeError.reset();
            throw err;
        }
        dev_.writes.emplace_back(data);
        if (!dev_.bursts.empty()) {
            dev_.pending += dev_.bursts.front();
            dev_.bursts.pop_front();
        }
    }
    void flush() override {}

private:
    FakeDevice& dev_;
    double timeout_;
    bool dtr_ = true;
    bool open_ = false;
};

class FakeSerialSystem : public SerialSystem {
public:
    std::map<std::string, FakeDevice> devices;
    std::vector<SerialPortInfo> listing;

    std::unique_ptr<SerialPort> makePort(const std::optional<std::string>& name, int,
                                         double timeout) override {
        FakeDevice& dev = devices[name.value_or("")];
        ++dev.portsMade;
        return std::make_unique<FakePort>(dev, timeout);
    }
    std::vector<SerialPortInfo> listPorts() override { return listing; }
};

}  // namespace orv::testing
