#pragma once

#include <functional>

// The module's set-up made whole or not at all: pybind11 keeps every class registered for the
// life of the process, so a set-up stopped half-way (a Ctrl-C landing in the Python code it
// runs) left classes that every later import refused to register again.
namespace orv::binding {

// Runs `setUp` (on the calling thread, holding the GIL) with the signals that Python handles
// held back: one that comes meanwhile is noted, and raised again once `setUp` has ended,
// however it ended, where Python handles it at its next check, as one that comes while a C
// function runs. A signal already waiting for its handler is handled before `setUp` starts
// (throws PythonError for what the handler raises).
void runUninterrupted(const std::function<void()>& setUp);

}  // namespace orv::binding
