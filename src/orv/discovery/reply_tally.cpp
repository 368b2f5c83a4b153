#include "orv/discovery/reply_tally.hpp"

#include <fmt/format.h>

#include <numeric>

#include "orv/pysem/pytext.hpp"

namespace orv {

bool ReplyTally::offer(Kept reply) {
    std::size_t& fromSender = keptBySender_[reply.sender];
    if (fromSender >= perSender_) {
        skip(reply.sender, Skip::SenderFull, [&] { return pysem::strRepr(reply.line); });
        return false;
    }
    if (kept_.size() >= inAll_ && !makeRoomFor(fromSender)) {
        skip(reply.sender, Skip::AddressFull, [&] { return pysem::strRepr(reply.line); });
        return false;
    }
    ++fromSender;
    kept_.push_back(std::move(reply));
    return true;
}

// Passes over the latest line of the sender holding the most, when that is at least two more
// than the `fromSender` lines of the sender making room. Of senders holding as many, the one
// whose latest line came last gives way, so the lines kept are those that came first.
bool ReplyTally::makeRoomFor(std::size_t fromSender) {
    std::size_t most = fromSender + 1;
    auto victim = kept_.rend();
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        const std::size_t held = keptBySender_[it->sender];
        if (held > most) {
            most = held;
            victim = it;
        }
    }
    if (victim == kept_.rend()) return false;
    Kept dropped = std::move(*victim);
    kept_.erase(std::next(victim).base());
    --keptBySender_[dropped.sender];
    skip(dropped.sender, Skip::AddressFull, [&] { return pysem::strRepr(dropped.line); });
    return true;
}

void ReplyTally::skip(const std::string& sender, Skip why,
                      const std::function<std::string()>& shown) {
    auto [it, first] = skippedAt_.try_emplace(sender, skipped_.size());
    if (first) skipped_.push_back(Skipped{sender, {}, shown()});
    ++skipped_[it->second].counts[static_cast<std::size_t>(why)];
}

std::vector<std::string> ReplyTally::report(const std::string& bindIP) const {
    const std::string reasons[] = {
        "not UTF-8",
        "naming another address",
        fmt::format("over {} from one sender", perSender_),
        fmt::format("over {} in all", inAll_),
    };
    std::vector<std::string> lines;
    for (const Skipped& s : skipped_) {
        std::vector<std::string> parts;
        for (std::size_t i = 0; i < s.counts.size(); ++i)
            if (s.counts[i] > 0) parts.push_back(fmt::format("{}: {}", reasons[i], s.counts[i]));
        const std::size_t total = std::accumulate(s.counts.begin(), s.counts.end(), std::size_t{0});
        lines.push_back(fmt::format("[{}] Skipped {} {} from {} ({}), the first: {}", bindIP, total,
                                    total == 1 ? "reply" : "replies", s.sender,
                                    fmt::join(parts, ", "), s.first));
    }
    return lines;
}

}  // namespace orv
