/*
 * Turns an exception into readable text, its dynamic type and message, and logs that text at error
 * level.
 */
#include "orv/base/log_failure.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace orv::log {

std::string describeFailure(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free; if it fails, the mangled name is
    // used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return fmt::format("{}: {}", status == 0 && name ? name.get() : mangled, failure.what());
}

void logFailure(const Logger& logger, std::string_view message, const std::exception& failure) {
    logger.error("{}\nTraceback: {}", message, describeFailure(failure));
}

}  // namespace orv::log
