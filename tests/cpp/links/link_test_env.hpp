#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/clock.hpp"
#include "orv/log/log.hpp"

namespace orv::testing {

// Link and scanner tests run on a manual clock (the library's pauses return at once and are
// recorded) and keep every log record in memory.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<ManualClock>();
        setClock(clock_);
        sink_ = std::make_shared<log::MemorySink>();
        log::setSink(sink_);
    }
    void TearDown() override {
        setClock(nullptr);
        log::setSink(nullptr);
    }

    // The messages logged at `level` (0: at every level).
    std::vector<std::string> logged(int level = 0) const {
        std::vector<std::string> out;
        for (const auto& e : sink_->entries()) {
            if (level == 0 || e.level == level) out.push_back(e.message);
        }
        return out;
    }
    // How many times `message` was logged.
    long count(const std::string& message) const {
        auto all = logged();
        return std::count(all.begin(), all.end(), message);
    }

    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<log::MemorySink> sink_;
};

}  // namespace orv::testing
