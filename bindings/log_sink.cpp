#include "log_sink.hpp"

#include <string>
#include <unordered_map>

#include "orv/base/log.hpp"
#include "python_lifetime.hpp"

namespace orv::binding {

namespace {

class PythonLogSink : public log::Sink {
public:
    bool enabled(std::string_view logger, int level) override {
        if (!pythonUsable()) return false;
        py::gil_scoped_acquire gil;
        return getLogger(logger).attr("isEnabledFor")(level).cast<bool>();
    }

    void write(const log::Record& record) override {
        if (!pythonUsable()) return;
        py::gil_scoped_acquire gil;
        py::object logger = getLogger(record.logger);
        py::str message(record.message.data(), record.message.size());
        if (record.extra) {
            py::dict extra;
            for (const auto& [key, value] : *record.extra) extra[py::str(key)] = value;
            logger.attr("log")(record.level, message, py::arg("extra") = extra);
        } else {
            logger.attr("log")(record.level, message);
        }
    }

private:
    // logging.getLogger() hands out one object per name for the life of the process; asking
    // it again on every command trace would cost more than the check it serves.
    static py::object getLogger(std::string_view name) {
        static auto* get = new py::object(py::module_::import("logging").attr("getLogger"));
        static auto* known = new std::unordered_map<std::string, py::object>();
        auto it = known->find(std::string(name));
        if (it == known->end()) {
            it = known->emplace(std::string(name), (*get)(py::str(name.data(), name.size()))).first;
        }
        return it->second;
    }
};

}  // namespace

void installPythonLogSink(py::module_& m) {
    log::setSink(std::make_shared<PythonLogSink>());
    atPythonExit(m, "_restore_cpp_log_sink", [] { log::setSink(nullptr); });
}

}  // namespace orv::binding
