#pragma once

#include <vector>

// Descriptors a library makes without close-on-exec and offers no way to make otherwise
// (curl's socket pair that wakes its poll, and the one of its resolver's thread): noted before
// the library is called and marked close-on-exec as soon as it returns, so that a program
// started later takes none of them along. A program started while the call runs still may.
namespace orv {

class UnmarkedSince {
public:
    // The descriptors open now that a started program would take along.
    UnmarkedSince();
    // Makes every local socket opened since, and not close-on-exec, close-on-exec: the kind
    // the library makes. Another thread's file, pipe or network socket is never touched; a
    // local socket another thread makes inheritable inside the same call is marked too, and
    // the window for it is that one call.
    void markNew() const;

private:
    std::vector<int> before_;
};

// Runs `call` and marks what it left unmarked.
template <class Call>
auto markingNew(Call call) {
    const UnmarkedSince unmarked;
    auto result = call();
    unmarked.markNew();
    return result;
}

}  // namespace orv
