#pragma once

#include <functional>
#include <string>

namespace orv {

// How a phase asked for in turn ended.
struct InTurn {
    enum class Kind {
        Ran,     // the phase ran in a turn of its own
        Busy,    // one turn, another's, lasted past the bound; `detail` names its process
        Ending,  // the process is ending: the wait was given up
        Forked,  // this is a child forked while the phase was under way: it ran in the parent
        NoLine,  // the line could not be joined; `detail` says why (the system's error)
    };
    Kind kind = Kind::Ran;
    std::string detail;
};

// Runs `phase` in a turn of the line `line` (ScanTurn), on a thread of its own (runAside), and
// lets the turn go the moment the phase returns, whatever the calling thread does meanwhile.
// So a signal handler that runs on the calling thread while it waits may scan, or join a
// thread that scans, without waiting on itself: those scans take their turns behind this one.
// At a stop a wait in line is left too.
InTurn runInTurn(const std::string& line, double bound,
                 const std::function<void(const std::function<bool()>& cancelled)>& phase);

// The process is ending (its host's exit hooks run): waits in line end at once, and a phase
// asked for from now on is not run (Kind::Ending), so no thread waits in line through the
// host's shutdown.
void endTurnWaits() noexcept;

}  // namespace orv
