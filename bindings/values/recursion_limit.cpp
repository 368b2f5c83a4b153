#include "values/recursion_limit.hpp"

#include <atomic>

#include "host_calls/python_call.hpp"
#include "orv/pysem/nesting.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"

namespace orv::binding {

namespace {

// The limit last read with the GIL held: a read on a thread Python does not know (a worker of
// the core's own) goes by the limit the application last had.
std::atomic<int> lastLimit{pysem::kDeepestValue};

// The frames json.loads runs in Python before its decoder nests (loads, decode, raw_decode):
// a document is read as deep as json.loads called in the caller's place would read it.
constexpr int kJsonLoadsFrames = 3;

// The levels of nesting Py_EnterRecursiveCall still grants on the thread of `state`. Read on
// that thread, which alone moves it (sys.setrecursionlimit aside), it needs no GIL.
int nestingRoomOf(const PyThreadState& state) {
#if PY_VERSION_HEX >= 0x030E0000
    return Py_GetRecursionLimit();  // counted on the stack, whose room is checked apart
#elif PY_VERSION_HEX >= 0x030C0000
    return state.c_recursion_remaining;
#else
    return state.recursion_remaining;
#endif
}

// The deepest a document may be read on the calling thread: a thread that called in from
// Python converts what it reads back there, at the depth it called from, so it reads no
// deeper than the room its caller has left, as json.loads there would. A reply too deep for
// it is then the decoder's RecursionError, which every call answers as it answers a reply it
// cannot decode (a failure text, a failure result), never a RecursionError at the hand-back.
int deepestNow() {
    if (!Py_IsInitialized() || pythonFinalizing()) return lastLimit.load(std::memory_order_relaxed);
    if (holdsGil()) lastLimit.store(Py_GetRecursionLimit(), std::memory_order_relaxed);
    if (const PyThreadState* mine = PyGILState_GetThisThreadState()) {
        // The reader counts the outermost container as depth 0.
        return nestingRoomOf(*mine) - kJsonLoadsFrames - 1;
    }
    return lastLimit.load(std::memory_order_relaxed);
}

}  // namespace

void followRecursionLimit() {
    deepestNow();
    pysem::setDeepestValueSource(&deepestNow);
}

NestedLevel::NestedLevel(const char* where) {
    if (Py_EnterRecursiveCall(where) != 0) throwPythonError();
    if (!pysem::stackRoomLeft()) {
        Py_LeaveRecursiveCall();
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        throwPythonError();
    }
}

AsJsonLoadsFrames::AsJsonLoadsFrames() {
    for (; entered_ < kJsonLoadsFrames; ++entered_) {
        if (Py_EnterRecursiveCall(" while calling a Python object") != 0) {
            leave();
            throwPythonError();
        }
    }
}

void AsJsonLoadsFrames::leave() {
    for (; entered_ > 0; --entered_) Py_LeaveRecursiveCall();
}

}  // namespace orv::binding
