#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

// How deep the binding's walks of a caller's values go: as deep as the interpreter's current
// recursion limit lets its own json module go, and no deeper than the thread's stack allows.
namespace orv::binding {

// Lets the core read documents as deep as json.loads would read them at the time of the read,
// on the thread that reads: within the recursion room the thread's Python caller has left.
void followRecursionLimit();

// One level of a conversion's nesting, held while that level is converted: counted against
// the interpreter's recursion limit as its own encoders count it, and against the thread's
// stack. Each refusal is the RecursionError the interpreter raises (GIL held).
class NestedLevel {
public:
    explicit NestedLevel(const char* where);
    ~NestedLevel() { Py_LeaveRecursiveCall(); }
    NestedLevel(const NestedLevel&) = delete;
    NestedLevel& operator=(const NestedLevel&) = delete;
};

// The frames json.loads runs in Python before its decoder nests, held while a reply is made
// straight into Python objects in its place: the reply is read as deep as json.loads would read
// it from the same caller, no deeper. Entering at the limit is the interpreter's
// RecursionError, as calling json.loads there would be (GIL held).
class AsJsonLoadsFrames {
public:
    AsJsonLoadsFrames();
    ~AsJsonLoadsFrames() { leave(); }
    AsJsonLoadsFrames(const AsJsonLoadsFrames&) = delete;
    AsJsonLoadsFrames& operator=(const AsJsonLoadsFrames&) = delete;

private:
    void leave();
    int entered_ = 0;
};

}  // namespace orv::binding
