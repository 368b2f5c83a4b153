#include "orv/discovery/reply_tally.hpp"

#include <fmt/format.h>

#include <numeric>

namespace orv {

std::optional<ReplyTally::Skip> ReplyTally::noRoom(const std::string& sender) const {
    if (keptInAll_ >= inAll_) return Skip::AddressFull;
    auto it = keptBySender_.find(sender);
    if (it != keptBySender_.end() && it->second >= perSender_) return Skip::SenderFull;
    return std::nullopt;
}

void ReplyTally::keep(const std::string& sender) {
    ++keptBySender_[sender];
    ++keptInAll_;
}

void ReplyTally::skip(const std::string& sender, Skip why,
                      const std::function<std::string()>& shown) {
    auto [it, first] = skippedAt_.try_emplace(sender, skipped_.size());
    if (first) skipped_.push_back(Skipped{sender, {}, shown()});
    ++skipped_[it->second].counts[static_cast<std::size_t>(why)];
}

void ReplyTally::report(const log::Logger& logger, const std::string& bindIP) const {
    const std::string reasons[] = {
        "not UTF-8",
        "naming another address",
        fmt::format("over {} from one sender", perSender_),
        fmt::format("over {} in all", inAll_),
    };
    for (const Skipped& s : skipped_) {
        std::vector<std::string> parts;
        for (std::size_t i = 0; i < s.counts.size(); ++i)
            if (s.counts[i] > 0) parts.push_back(fmt::format("{}: {}", reasons[i], s.counts[i]));
        const std::size_t total = std::accumulate(s.counts.begin(), s.counts.end(), std::size_t{0});
        logger.warning("[{}] Skipped {} {} from {} ({}), the first: {}", bindIP, total,
                       total == 1 ? "reply" : "replies", s.sender, fmt::join(parts, ", "), s.first);
    }
}

}  // namespace orv
