#include "orv/discovery/in_turn.hpp"

#include <atomic>

#include "orv/discovery/aside_run.hpp"
#include "orv/discovery/scan_turn.hpp"
#include "orv/pysem/errors.hpp"

namespace orv {

namespace {

constinit std::atomic<bool> ending{false};

// On the phase's own thread. A line that cannot be joined (no descriptor left) leaves the
// phase unrun: run without a turn, it could overlap another scan and lose its replies.
InTurn inTurn(ScanTurn& turn, double bound, const std::function<bool()>& cancelled,
              const std::function<void(const std::function<bool()>&)>& phase) {
    ScanTurn::Outcome outcome = ScanTurn::Outcome::Left;
    try {
        outcome = turn.take(bound, [&] { return cancelled() || ending.load(); });
    } catch (const OSError& e) {
        return InTurn{InTurn::Kind::NoLine, e.what()};
    }
    if (outcome == ScanTurn::Outcome::Busy) return InTurn{InTurn::Kind::Busy, turn.holder()};
    if (outcome != ScanTurn::Outcome::Held) return InTurn{InTurn::Kind::Ending, {}};
    try {
        phase(cancelled);
    } catch (...) {
        turn.release();
        throw;
    }
    turn.release();
    return InTurn{};
}

}  // namespace

InTurn runInTurn(const std::string& line, double bound,
                 const std::function<void(const std::function<bool()>& cancelled)>& phase) {
    ScanTurn turn(line);
    InTurn result;
    const bool ran = runAside([&](const std::function<bool()>& cancelled) {
        result = inTurn(turn, bound, cancelled, phase);
    });
    return ran ? result : InTurn{InTurn::Kind::Forked, {}};
}

void endTurnWaits() noexcept { ending = true; }

}  // namespace orv
