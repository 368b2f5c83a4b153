/*
 * Turns exceptions into text in two ways: describeFailure builds type and text itself, while
 * describeCurrent and failureHeading ask the reporter installed at that moment. A held exception
 * is read by rethrowing it and catching it by type, so the pointer must not be null.
 */
#include "orv/log/log_failure.hpp"

#include "orv/base/process_slot.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::log {

namespace {

ProcessSlot<FailureReporter, PlainFailureReporter> installedReporter;

}  // namespace

// As the last line of the host's traceback: the type alone when the text is empty.
std::string describeFailure(const std::exception& failure) {
    std::string line = hostTypeName(failure);
    const char* text = failure.what();
    if (*text != '\0') line.append(": ").append(text);
    return line;
}

std::string describeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return describeFailure(e);
    } catch (...) {
        return "unknown failure";
    }
}

void logFailure(const Logger& logger, std::string_view message, std::exception_ptr failure) {
    logger.write(ERROR, message, std::move(failure));
}

// Without the type name: a std::runtime_error("disk full") gives "disk full".
std::string PlainFailureReporter::describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void setFailureReporter(std::shared_ptr<FailureReporter> reporter) {
    installedReporter.store(std::move(reporter));
}

// The pointer is used after the reference from load() is gone, so a heading must outlive its
// reporter, as a literal does.
const char* failureHeading() { return installedReporter.load()->heading(); }

std::string describeCurrent() {
    return installedReporter.load()->describe(std::current_exception());
}

}  // namespace orv::log
