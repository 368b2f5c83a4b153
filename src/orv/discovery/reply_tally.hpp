#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orv {

// What one listening address keeps and passes over during one scan. A neighbour may send
// thousands of datagrams within a window, and the window is read to its end whatever comes:
// what is kept is bounded instead, per sender (so that one flooding host cannot crowd out
// the instruments) and in all (so that memory stays bounded). Once the bound in all is reached,
// every sender still keeps its lines up to a fair share before any sender's extras: a line
// from a sender that holds fewer lines than another, by two or more, takes the place of the
// latest line of the sender that holds the most. So hosts chatting to the scan port, each
// within its bound, cannot push out an instrument answering late in the window, nor the
// further lines of a host that answers for several instruments; the senders kept end up
// within one line of each other, or all their lines kept. What is passed over is told once
// per sender, with counts, when the window ends; one line per datagram made a flood write
// hundreds of warnings a scan.
class ReplyTally {
public:
    enum class Skip { NotText, NamesOther, SenderFull, AddressFull };

    struct Kept {
        std::uint64_t arrival;  // the datagram's place among all those of the scan
        std::string line;
        std::string sender;
    };

    ReplyTally(std::size_t per_sender, std::size_t in_all)
        : perSender_(per_sender), inAll_(in_all) {}

    // Keeps the line when there is room for it (see above); false when it is passed over.
    bool offer(Kept reply);
    // `shown` gives how the datagram appears in the report; it is asked for a sender's first
    // only, as a flood's datagrams are many.
    void skip(const std::string& sender, Skip why, const std::function<std::string()>& shown);

    // In arrival order.
    const std::vector<Kept>& kept() const { return kept_; }
    // One warning line per sender that had replies passed over, for the listening address
    // `bindIP`.
    std::vector<std::string> report(const std::string& bindIP) const;

private:
    struct Skipped {
        std::string sender;
        std::array<std::size_t, 4> counts{};  // by Skip
        std::string first;
    };

    bool makeRoomFor(std::size_t fromSender);

    std::size_t perSender_;
    std::size_t inAll_;
    std::vector<Kept> kept_;
    std::map<std::string, std::size_t> keptBySender_;
    std::vector<Skipped> skipped_;                  // in the order senders were first skipped
    std::map<std::string, std::size_t> skippedAt_;  // sender -> index in skipped_
};

}  // namespace orv
