/*
 * Finds the Python exception name under which a C++ exception reaches the host. hostTypeName asks
 * for a name stored in a HostError, then tries the core's classes, then the standard library's.
 * That order matters because the core's errors derive from std::runtime_error, so the last step
 * would call a ValueError "RuntimeError".
 */
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/nesting.hpp"

namespace orv {

namespace {

// The subclass OSError(errno, text) makes itself, as the host's own table maps the codes.
const char* osErrorName(int err) {
    switch (err) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two codes differ; with equal values a duplicate case label would
        // not compile.
        case EWOULDBLOCK:
#endif
        case EALREADY:
        case EINPROGRESS:
            return "BlockingIOError";
        case ECHILD:
            return "ChildProcessError";
        case EPIPE:
        case ESHUTDOWN:
            return "BrokenPipeError";
        case ECONNABORTED:
            return "ConnectionAbortedError";
        case ECONNREFUSED:
            return "ConnectionRefusedError";
        case ECONNRESET:
            return "ConnectionResetError";
        case EEXIST:
            return "FileExistsError";
        case ENOENT:
            return "FileNotFoundError";
        case EISDIR:
            return "IsADirectoryError";
        case ENOTDIR:
            return "NotADirectoryError";
        case EINTR:
            return "InterruptedError";
        case EACCES:
        case EPERM:
            return "PermissionError";
        case ESRCH:
            return "ProcessLookupError";
        case ETIMEDOUT:
            return "TimeoutError";
        default:
            // Also takes code 0, which an OSError built from a message alone carries.
            return "OSError";
    }
}

template <class T>
bool is(const std::exception& failure) {
    // The pointer form of dynamic_cast yields null on a mismatch instead of throwing. It matches
    // derived classes too, so callers must test a subclass before its base.
    return dynamic_cast<const T*>(&failure) != nullptr;
}

// In the order the binding's translators try them, the most derived first.
const char* coreErrorName(const std::exception& failure) {
    // This class and the Unicode errors derive from ValueError; testing ValueError earlier would
    // hide their own names.
    if (is<JsonDecodeError>(failure)) return "json.decoder.JSONDecodeError";
    if (is<UnicodeDecodeError>(failure)) return "UnicodeDecodeError";
    if (is<UnicodeEncodeError>(failure)) return "UnicodeEncodeError";
    if (is<UnicodeError>(failure)) return "UnicodeError";
    if (is<ValueError>(failure)) return "ValueError";
    if (is<TypeError>(failure)) return "TypeError";
    if (is<KeyError>(failure)) return "KeyError";
    if (is<IndexError>(failure)) return "IndexError";
    if (is<AttributeError>(failure)) return "AttributeError";
    if (is<OverflowError>(failure)) return "OverflowError";
    if (is<ZeroDivisionError>(failure)) return "ZeroDivisionError";
    // Must precede the OSError test: a ConnectionError made from a message has code 0 and would
    // come out as plain "OSError".
    if (is<ConnectionError>(failure)) return "ConnectionError";
    if (const auto* os = dynamic_cast<const OSError*>(&failure)) {
        return osErrorName(os->errnoValue());
    }
    if (is<ModuleNotFoundError>(failure)) return "ModuleNotFoundError";
    if (is<pysem::RecursionError>(failure)) return "RecursionError";
    if (is<NotImplementedError>(failure)) return "NotImplementedError";
    // Null passes the error on to standardErrorName, where a plain RuntimeError or Error of the
    // core still becomes "RuntimeError" through its std::runtime_error base.
    return nullptr;
}

// As pybind11 raises the standard library's errors.
const char* standardErrorName(const std::exception& failure) {
    if (is<std::bad_alloc>(failure)) return "MemoryError";
    if (is<std::out_of_range>(failure)) return "IndexError";
    if (is<std::overflow_error>(failure)) return "OverflowError";
    if (is<std::domain_error>(failure) || is<std::invalid_argument>(failure) ||
        is<std::length_error>(failure) || is<std::range_error>(failure)) {
        return "ValueError";
    }
    return "RuntimeError";
}

}  // namespace

std::string hostTypeName(const std::exception& failure) {
    // HostError derives straight from std::exception, so without this test it would end as
    // "RuntimeError" and lose the name recorded when it was caught.
    if (const auto* host = dynamic_cast<const HostError*>(&failure)) return host->typeName();
    if (const char* name = coreErrorName(failure)) return name;
    return standardErrorName(failure);
}

}  // namespace orv
