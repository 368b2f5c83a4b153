#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "orv/links/connection.hpp"

namespace orv {

// A link without a peer that answers every command at once: the text registered for the
// command's word, else "OK". Benchmarks put it under a driver to measure what the library
// itself costs per command; it never waits, whatever delay a command asks for.
class AnsweringLink : public DevConnection {
public:
    AnsweringLink() = default;
    explicit AnsweringLink(std::map<std::string, std::string, std::less<>> replies)
        : replies_(std::move(replies)) {}

    bool initConnection() override;
    Value getConnAvailable() override { return open_; }
    void setConnTimeout(const Value&) override {}
    RetType sendCmd(const Value& cmd, RspType rsp, double user_delay) override;
    using DevConnection::sendCmd;
    bool closeConnection() override;

    // Commands answered so far.
    std::size_t commands() const { return commands_; }

private:
    std::map<std::string, std::string, std::less<>> replies_;
    bool open_ = false;
    std::size_t commands_ = 0;
};

}  // namespace orv
