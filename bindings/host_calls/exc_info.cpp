#include "host_calls/exc_info.hpp"

#include "host_calls/python_error.hpp"
#include "orv/base/stop.hpp"

namespace orv::binding {

py::tuple excInfo(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PythonError& e) {
        if (e.isStop()) throw StopRequest(std::current_exception());
        return e.info();
    } catch (...) {
        py::detail::try_translate_exceptions();
        return fetchErrorInfo();
    }
}

}  // namespace orv::binding
