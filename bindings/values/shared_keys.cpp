#include "values/shared_keys.hpp"

#include "values/py_text.hpp"

namespace orv::binding {

namespace {

thread_local SharedKeys* innermost = nullptr;

}  // namespace

SharedKeys::SharedKeys() : outer_(innermost) { innermost = this; }

SharedKeys::~SharedKeys() { innermost = outer_; }

SharedKeys* SharedKeys::current() { return innermost; }

py::object SharedKeys::of(std::string_view text) {
    if (auto it = made_.find(text); it != made_.end()) return it->second;
    py::object made = textToPython(text);
    made_.emplace(std::string(text), made);
    return made;
}

}  // namespace orv::binding
