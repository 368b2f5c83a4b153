#pragma once

#include <cstddef>

#include "orv/pysem/errors.hpp"

// How deep a walk of a Value may go. Values are copied, compared, printed, written and freed
// by recursion, one C frame or more per level of nesting: a walk stops short of the end of
// its thread's stack with RecursionError, as the host's own recursive walks stop.
namespace orv::pysem {

// The deepest nesting of lists, tuples and dicts a Value is built with (a parsed document)
// when no host says otherwise: the host's default recursion limit, which stops its own walks
// of deeper ones too; every walk of a Value this deep fits in a thread's default stack.
inline constexpr int kDeepestValue = 1000;

// The deepest nesting a document is read with now, as its source answers it at this call:
// for a host, the room its caller has left under its recursion limit (a host that raises its
// limit reads deeper documents, a caller deep in its own recursion shallower ones, as its own
// decoder does); kDeepestValue with no source. The stack room is checked as well.
int deepestValue();

// Installs the host's answer for deepestValue(); it is asked on any thread, with or without
// the host's lock, and must not fail.
void setDeepestValueSource(int (*source)());

// A walk nested deeper than the stack or the host's recursion limit allows.
class RecursionError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// Whether the calling thread's stack has room for one more level of a walk, with room left
// over to raise and report an error. Threads made with a small stack have less room.
bool stackRoomLeft();

// RecursionError "maximum recursion depth exceeded<where>" unless the stack has room for one
// more level; `where` reads as in the host's own messages (" while encoding a JSON object").
void requireStackRoom(const char* where);

}  // namespace orv::pysem
