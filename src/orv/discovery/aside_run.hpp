#pragma once

#include <functional>

namespace orv {

// Runs `work` on a thread of its own while the calling thread only waits, so that a signal
// handler of the host's, which runs on the calling thread inside the wait, never waits on the
// work: it may scan too, or join a thread that waits for the same scanner.
//
// The calling thread asks checkStop() between slices, with its order locks let go while it
// asks (held_locks.hpp): a handler run there may join a thread that waits for one of them (the
// same service's scans). The work runs none of the host's code: its records, and those of the
// threads it starts that write where it writes, are held and written on the calling thread
// once it ends (log/held_records.hpp). At a stop the work is cancelled (`cancelled` answers
// true, and every stop check on its thread throws), the calling thread waits for it to end,
// and the stop is thrown on; what the work throws is thrown on the calling thread.
//
// False in a child forked meanwhile by the calling thread: the work ran in the parent, and its
// thread and memory are the parent's.
bool runAside(const std::function<void(const std::function<bool()>& cancelled)>& work);

}  // namespace orv
