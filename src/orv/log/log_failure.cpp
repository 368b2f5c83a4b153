#include "orv/log/log_failure.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "orv/base/process_slot.hpp"

namespace orv::log {

namespace {

ProcessSlot<FailureReporter, PlainFailureReporter> installedReporter;

}  // namespace

std::string describeFailure(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return fmt::format("{}: {}", status == 0 && name ? name.get() : mangled, failure.what());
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

std::string describeCurrent() {
    return installedReporter.load()->describe(std::current_exception());
}

}  // namespace orv::log
