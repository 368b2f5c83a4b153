#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "orv/log/log.hpp"

// Logging a failure together with the exception being handled, as Python's
// logger.exception() does: the record carries the failure beside the message (see
// Record::failure), so the message stays the system's text alone.
namespace orv::log {

// "Type: text" of a caught failure, the last line the host prints for a traceback, naming the
// type as the host raises it (see hostTypeName).
std::string describeFailure(const std::exception& failure);
std::string describeFailure(std::exception_ptr failure);

// Logs `message` at error level with `failure` attached to the record (by default the one
// being handled).
void logFailure(const Logger& logger, std::string_view message,
                std::exception_ptr failure = std::current_exception());

// A failure's own text as the host prints it (str() of a Python exception), for messages that
// quote it; the host installs its own reporter.
class FailureReporter {
public:
    virtual ~FailureReporter() = default;
    virtual std::string describe(std::exception_ptr failure) = 0;
    // The word before a failure the stderr sink prints under its record, in the host's
    // language: a C++ host reads the core's own.
    virtual const char* heading() const { return "Failure"; }
};

// what() of a C++ exception.
class PlainFailureReporter : public FailureReporter {
public:
    std::string describe(std::exception_ptr failure) override;
};

void setFailureReporter(std::shared_ptr<FailureReporter> reporter);  // nullptr: the plain one

// The installed reporter's heading.
const char* failureHeading();

// Called inside a catch block: the text of the exception being handled.
std::string describeCurrent();

}  // namespace orv::log
