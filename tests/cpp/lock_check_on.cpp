#include "orv/lock_handover/held_locks.hpp"

// Every test binary runs with the check that no host code (a C++ host's web callback here) runs
// under a lock of the core that may not be let go: a breach aborts the test run, naming it.
namespace {

const bool lockCheckOn = (orv::held_locks::setChecking(true), true);

}  // namespace
