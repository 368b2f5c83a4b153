/*
 * Replaces the library's clock, log sink and console writer before each test and resets them
 * afterwards, keeping the replacements as members that derived tests can inspect.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orv/base/clock.hpp"
#include "orv/log/log.hpp"
#include "support/captured_output.hpp"

namespace orv::testing {

// A manual clock, the log kept in memory and the printed output captured.
class FlowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setClock(clock_);
        log::setSink(records_);
        console::setWriter(out_);
    }
    // GoogleTest runs this even after a failed ASSERT in the test body.
    void TearDown() override {
        setClock(nullptr);
        log::setSink(nullptr);
        console::setWriter(nullptr);
    }
    bool logged(const std::string& text) const {
        for (const auto& e : records_->entries()) {
            // The whole message must match; level and position do not matter.
            if (e.message == text) return true;
        }
        return false;
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<log::MemorySink> records_ = std::make_shared<log::MemorySink>();
    std::shared_ptr<CapturedOutput> out_ = std::make_shared<CapturedOutput>();
};

}  // namespace orv::testing
