/*
 * Describes the exception being handled through the installed reporter, and passes log calls on to
 * log::logFailure with a logger built from the given name and extra fields.
 */
#include "orv/service/failure_log.hpp"

#include "orv/base/process_slot.hpp"
#include "orv/log/log_failure.hpp"

namespace orv::failure_log {

namespace {

ProcessSlot<Reporter, PlainReporter> installed;

}  // namespace

std::string PlainReporter::describe(std::exception_ptr failure) {
    try {
        // Rethrowing gives access to the exception's type. The pointer must not be null, as
        // std::current_exception() is outside a catch block.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void setReporter(std::shared_ptr<Reporter> reporter) { installed.store(std::move(reporter)); }

void logCurrent(std::string_view logger, const log::Extra& extra, std::string_view message) {
    log::logFailure(log::Logger{std::string(logger), extra}, message);
}

std::string describeCurrent() { return installed.load()->describe(std::current_exception()); }

}  // namespace orv::failure_log
