#pragma once

// A bridge library for tests: a scripted list of attached devices and, per transfer, a
// scripted reply; without a script the module behind the bridge answers like a healthy one.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv/links/spi_bridge.hpp"

namespace orv::testing {

// An acknowledgement: header then body.
inline std::string ack(std::int64_t header, const std::string& body = "") {
    std::string out{static_cast<char>(header & 0xFF), static_cast<char>((header >> 8) & 0xFF)};
    return out + body;
}

// A read acknowledgement answering `cmdId` with `retCode` and `payload`.
inline std::string readAck(std::int64_t cmdId, std::int64_t retCode, const std::string& payload,
                           std::int64_t header = 0xF0F0) {
    return ack(header, ack(cmdId) + static_cast<char>(retCode) + '\0' + payload);
}

class FakeSpiBridge : public spi::Library {
public:
    struct Reply {
        std::string bytes;
        bool fail = false;  // the transfer fails in the library
    };

    // Attached devices, as detail records.
    std::vector<Value> devices;
    std::optional<std::int64_t> failDetailAt;
    // Scripted transfer replies, oldest first.
    std::deque<Reply> replies;
    bool failOpen = false;

    // What the link did.
    std::vector<std::string> opened;
    std::vector<std::string> transfers;
    int setups = 0;
    int liveDevices = 0;

    std::string describe() const override { return "<fake ft4222>"; }

    std::int64_t createDeviceInfoList() override {
        return static_cast<std::int64_t>(devices.size());
    }

    Value getDeviceInfoDetail(std::int64_t index, bool) override {
        if (failDetailAt == index) throw spi::BridgeError("FT4222 device error: detail");
        return devices.at(static_cast<std::size_t>(index));
    }

    std::unique_ptr<spi::Device> openBySerial(const std::string& serial) override {
        opened.push_back(serial);
        if (failOpen) throw spi::BridgeError("FT4222 device error: cannot open " + serial);
        return std::make_unique<FakeDevice>(*this);
    }

    // A detail record as the driver lists a device.
    static Value detail(const std::string& description, const std::string& serial,
                        std::int64_t location) {
        return Value(Dict{{"flags", 2},
                          {"type", 10},
                          {"location", location},
                          {"serial", Value::bytes(serial)},
                          {"description", Value::bytes(description)}});
    }

private:
    class FakeDevice : public spi::Device {
    public:
        explicit FakeDevice(FakeSpiBridge& bridge) : bridge_(bridge) { ++bridge_.liveDevices; }
        ~FakeDevice() override { --bridge_.liveDevices; }
        void spiMasterInit(const spi::MasterSetup&) override { ++bridge_.setups; }
        std::string singleReadWrite(std::string_view data, bool) override {
            return bridge_.answer(data);
        }

    private:
        FakeSpiBridge& bridge_;
    };

    std::string answer(std::string_view data) {
        transfers.emplace_back(data);
        if (!replies.empty()) {
            Reply r = replies.front();
            replies.pop_front();
            if (r.fail) throw spi::BridgeError("FT4222 device error: transfer");
            return r.bytes;
        }
        return healthyAnswer(data);
    }

    // Acknowledges every transfer and answers a read request for the last command written,
    // with zero reply bytes, as long as the request.
    std::string healthyAnswer(std::string_view data) {
        bool readRequest = data.size() > 2 && data.substr(0, 2) == std::string_view("\x00\x2F", 2);
        if (!readRequest) {
            if (data.size() >= 2) lastHeader_ = std::string(data.substr(0, 2));
            return ack(0xF0F0, std::string(data.size() > 2 ? data.size() - 2 : 0, '\0'));
        }
        return ack(0xF0F0, lastHeader_ + std::string(data.size() - 4, '\0'));
    }

    std::string lastHeader_ = std::string(2, '\0');
};

}  // namespace orv::testing
