#pragma once

#include <fmt/format.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/links/connection.hpp"
#include "orv/links/rebootable_link.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::testing {

// The one scripted, recording link of the C++ tests: stand it in for a TCP, serial or USB
// link under a driver, the communication service or the facade.
//
// Script: `answers` are taken first, in order, one per command; then the reply registered
// for the command's word (the text before its first blank or line end); else an OK result
// without data. Record: `sent` holds every command as it arrived, `calls` every operation
// as a line ("init", "timeout 2", "send 'QUERY_SN\r\n' RSP_STRING 0.01", "close").
class FakeLink : public DevConnection {
public:
    struct Sent {
        Value cmd;
        RspType rsp;
        double userDelay;
    };

    Value target;            // what the link was made for (address, port, serial number)
    bool opens = true;       // whether initConnection succeeds
    Value ready;             // getConnAvailable(): None until opened
    double ownDelay = 0.01;  // the default pause, as the library's links declare it
    std::deque<RetType> answers;
    std::map<std::string, RetType> byWord;
    std::vector<Sent> sent;
    std::vector<std::string> calls;

    // Answers every command whose word is `word` with `reply`.
    FakeLink& reply(const std::string& word, RetType reply) {
        byWord[word] = std::move(reply);
        return *this;
    }
    // The text of every command sent, in order (non-text commands as their repr).
    std::vector<std::string> sentTexts() const {
        std::vector<std::string> texts;
        for (const Sent& s : sent)
            texts.push_back(s.cmd.isStr() ? s.cmd.asStr() : pysem::repr(s.cmd));
        return texts;
    }

    bool initConnection() override {
        calls.push_back("init");
        if (opens) ready = true;
        return opens;
    }
    Value getConnAvailable() override { return ready; }
    void setConnTimeout(const Value& timeout) override {
        calls.push_back("timeout " + pysem::repr(timeout));
    }
    RetType sendCmd(const Value& cmd, RspType rsp, double user_delay) override {
        calls.push_back(fmt::format("send {} {} {}", pysem::repr(cmd), enumName(rsp), user_delay));
        sent.push_back({cmd, rsp, user_delay});
        if (!answers.empty()) {
            RetType r = answers.front();
            answers.pop_front();
            return r;
        }
        auto it = cmd.isStr() ? byWord.find(wordOf(cmd.asStr())) : byWord.end();
        return it != byWord.end() ? it->second : RetType();
    }
    using DevConnection::sendCmd;
    double defaultUserDelay() const override { return ownDelay; }
    bool closeConnection() override {
        calls.push_back("close");
        ready = false;
        return true;
    }

private:
    static std::string wordOf(const std::string& text) {
        return text.substr(0, text.find_first_of(" \r\n"));
    }
};

// A FakeLink whose re-opening can wait for a restart, as the serial link's can.
class RebootableFakeLink : public FakeLink, public RebootableLink {
public:
    using FakeLink::initConnection;
    bool initConnection(bool reboot) override {
        calls.push_back(reboot ? "init reboot" : "init");
        if (opens) ready = true;
        return opens;
    }
};

}  // namespace orv::testing
