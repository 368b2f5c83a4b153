#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "orv/base/log.hpp"

// Logging a failure together with the exception being handled, as Python's
// logger.exception() does. The host replaces the reporter so that its own tracebacks reach
// its log; the default writes them as log::logFailure does.
namespace orv::failure_log {

class Reporter {
public:
    virtual ~Reporter() = default;
    // Logs `message` at error level with `failure` attached. A reporter rethrows failures
    // that must not be swallowed (the host's interrupt and exit requests) instead.
    virtual void report(std::string_view logger, const log::Extra& extra, std::string_view message,
                        std::exception_ptr failure) = 0;
    // The failure's own text, as the host prints it (str() of a Python exception).
    virtual std::string describe(std::exception_ptr failure) = 0;
};

class PlainReporter : public Reporter {
public:
    void report(std::string_view logger, const log::Extra& extra, std::string_view message,
                std::exception_ptr failure) override;
    std::string describe(std::exception_ptr failure) override;
};

void setReporter(std::shared_ptr<Reporter> reporter);  // nullptr restores PlainReporter

// Both are called inside a catch block and work on the exception being handled.
void logCurrent(std::string_view logger, const log::Extra& extra, std::string_view message);
std::string describeCurrent();

}  // namespace orv::failure_log
