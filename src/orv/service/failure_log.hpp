#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "orv/log/log.hpp"

// Logging a failure together with the exception being handled, as Python's
// logger.exception() does. The record carries the failure beside the message (see
// log::Record); the host replaces the describer so that a failure's own text reads as the
// host prints it.
namespace orv::failure_log {

class Reporter {
public:
    virtual ~Reporter() = default;
    // The failure's own text, as the host prints it (str() of a Python exception).
    virtual std::string describe(std::exception_ptr failure) = 0;
};

class PlainReporter : public Reporter {
public:
    std::string describe(std::exception_ptr failure) override;
};

void setReporter(std::shared_ptr<Reporter> reporter);  // nullptr restores PlainReporter

// Both are called inside a catch block and work on the exception being handled.
void logCurrent(std::string_view logger, const log::Extra& extra, std::string_view message);
std::string describeCurrent();

}  // namespace orv::failure_log
