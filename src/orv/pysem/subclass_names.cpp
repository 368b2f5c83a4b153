#include "orv/pysem/subclass_names.hpp"

#include <mutex>
#include <set>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"

namespace orv::pysem {

namespace {

constexpr std::size_t kMostNames = 1024;
constexpr std::size_t kMostBytes = std::size_t{1} << 16;

struct KeptNames {
    ForkSafeMutex lock;  // free in a child forked while another thread held it
    std::set<std::string, std::less<>> names;  // a node's text never moves
    std::size_t bytes = 0;
};

}  // namespace

const std::string* keptSubclassName(std::string_view name) {
    static constinit OnFirstUse<KeptNames> kept;
    const std::lock_guard<ForkSafeMutex> hold(kept->lock);
    if (auto it = kept->names.find(name); it != kept->names.end()) return &*it;
    if (kept->names.size() >= kMostNames || kept->bytes + name.size() > kMostBytes) return nullptr;
    kept->bytes += name.size();
    return &*kept->names.emplace(name).first;
}

}  // namespace orv::pysem
