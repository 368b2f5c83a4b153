#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orv/log/log.hpp"

namespace orv {

// What one listening address keeps and passes over during one scan. A neighbour may send
// thousands of datagrams within a window, and the window is read to its end whatever comes:
// what is kept is bounded instead, per sender (so that one flooding host cannot crowd out
// the instruments) and in all (so that memory stays bounded). What is passed over is told
// once per sender, with counts, when the window ends; one line per datagram made a flood
// write hundreds of warnings a scan.
class ReplyTally {
public:
    enum class Skip { NotText, NamesOther, SenderFull, AddressFull };

    ReplyTally(std::size_t per_sender, std::size_t in_all)
        : perSender_(per_sender), inAll_(in_all) {}

    // Why a line from `sender` cannot be kept now; none when there is room for it.
    std::optional<Skip> noRoom(const std::string& sender) const;
    void keep(const std::string& sender);
    // `shown` gives how the datagram appears in the report; it is asked for a sender's first
    // only, as a flood's datagrams are many.
    void skip(const std::string& sender, Skip why, const std::function<std::string()>& shown);

    std::size_t kept() const { return keptInAll_; }
    // One warning line per sender that had replies passed over.
    void report(const log::Logger& logger, const std::string& bindIP) const;

private:
    struct Skipped {
        std::string sender;
        std::array<std::size_t, 4> counts{};  // by Skip
        std::string first;
    };

    std::size_t perSender_;
    std::size_t inAll_;
    std::size_t keptInAll_ = 0;
    std::map<std::string, std::size_t> keptBySender_;
    std::vector<Skipped> skipped_;                  // in the order senders were first skipped
    std::map<std::string, std::size_t> skippedAt_;  // sender -> index in skipped_
};

}  // namespace orv
