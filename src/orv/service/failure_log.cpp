#include "orv/service/failure_log.hpp"

#include "orv/base/log_failure.hpp"
#include "orv/base/process_slot.hpp"

namespace orv::failure_log {

namespace {

ProcessSlot<Reporter, PlainReporter> installed;

}  // namespace

void PlainReporter::report(std::string_view logger, const log::Extra& extra,
                           std::string_view message, std::exception_ptr failure) {
    log::Logger target{std::string(logger), extra};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log::logFailure(target, message, e);
    } catch (...) {
        target.error("{}", message);
    }
}

std::string PlainReporter::describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void setReporter(std::shared_ptr<Reporter> reporter) { installed.store(std::move(reporter)); }

void logCurrent(std::string_view logger, const log::Extra& extra, std::string_view message) {
    installed.load()->report(logger, extra, message, std::current_exception());
}

std::string describeCurrent() { return installed.load()->describe(std::current_exception()); }

}  // namespace orv::failure_log
