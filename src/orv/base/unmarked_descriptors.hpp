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
    // Makes every descriptor opened since, and not close-on-exec, close-on-exec. One another
    // thread opened so meanwhile is marked too, and a program that thread starts would not
    // inherit it: the window is one library call long, and a host that means a descriptor to
    // be inherited (Python's os.set_inheritable) seldom makes it so inside it.
    void markNew() const;

private:
    std::vector<int> before_;
};

}  // namespace orv
