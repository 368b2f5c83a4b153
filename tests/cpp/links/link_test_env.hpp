#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "orv/base/clock.hpp"
#include "orv/base/log.hpp"

namespace orv::testing {

// Link tests run on a manual clock (the library's pauses return at once and are recorded)
// and keep every log record in memory.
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

    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<log::MemorySink> sink_;
};

}  // namespace orv::testing
