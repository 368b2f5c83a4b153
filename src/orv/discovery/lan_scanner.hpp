#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/base/clock.hpp"
#include "orv/discovery/net_interfaces.hpp"
#include "orv/discovery/reply_tally.hpp"
#include "orv/discovery/scanner.hpp"
#include "orv/discovery/udp_socket.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

// LAN discovery: one UDP broadcast probe from every IPv4 address of every up interface, all
// addresses at once, each from its own socket; every reply datagram that is text becomes one
// scan line.
//
// The probe-and-listen phase of every scan takes turns with every other scan of the network
// namespace, of this process's threads and of every user's processes alike, first come first
// served (runInTurn): two scans at once bind the same ports, and the system hands each reply
// to one of their sockets only, so each would list part of the instruments. The phase runs no
// application code: its records are held and written once it has let the turn go
// (log/held_records.hpp).
class LanScanner : public DevScanner {
public:
    static constexpr int SRC_PORT = 7025;  // the address at table position i binds 7025 + i
    static constexpr std::array<double, 2> RECV_TIMEOUT{2, 0.6};  // by ScanMode value
    static constexpr std::size_t BUF_SIZE = 256;
    static constexpr std::string_view BROADCAST_IP = "255.255.255.255";
    static constexpr int BROADCAST_PORT = 5025;
    static constexpr std::string_view CMD = "IP? \n\r";
    static constexpr double SLICE = 0.1;  // receive time-out, and the unit of a listening window
    // Lines one address keeps in a scan: far more instruments than one subnet holds, and a
    // bound on the memory a flood can take. Listening goes on to the window's end regardless,
    // and a sender still finds room for its fair share while others hold more (ReplyTally).
    static constexpr std::size_t MAX_REPLIES = 1000;
    // Lines kept from one sender: an instrument answers a probe once, and a neighbour that
    // floods must not crowd out the others before MAX_REPLIES is reached.
    static constexpr std::size_t MAX_REPLIES_PER_SENDER = 64;
    // The longest one turn at the scan ports, another scan's, may last while a scan waits in
    // line, in seconds: several normal scans (a 2 s window each). A holder that keeps the turn
    // longer is stuck (stopped, in a debugger), and its sockets would take the replies: the
    // scan fails instead, naming it. A scan waits for the scans ahead of it only.
    static constexpr double TURN_WAIT = 10.0;
    // The line's name, one per network namespace (ScanTurn).
    static constexpr std::string_view TURN_NAME = "orvcore-lan-scan-turn";

    struct Seams {
        std::shared_ptr<NetInterfaceLister> interfaces = systemNetInterfaces();
        DatagramSocketFactory sockets = systemDatagramSockets();
        // What times a listening window: the system's clock, never the replaceable process
        // clock, since the sockets wait in real time.
        std::function<double()> now = [] { return SystemClock().monotonic(); };
    };

    // The reply behind a stored line, with the address it really came from.
    struct Reply {
        std::string line;
        std::string sender;
    };

    // Address text -> up flag, in enumeration order.
    using AddressTable = std::vector<std::pair<std::string, bool>>;

    LanScanner();
    explicit LanScanner(Seams seams);

    RetType scan() override;
    // Throws what listing the interfaces throws, and IndexError for a mode without a
    // listening time (SCAN_COMM_SKIP) once an up address needs it.
    RetType scanWithMode(ScanMode mode) override;

    AddressTable getNICs();

    std::vector<Reply> replies() const;

private:
    struct Listening;

    static int scanCount(ScanMode mode);
    std::vector<RetType> probeAndListen(const std::vector<std::function<RetType()>>& tasks);
    // The task for one up address.
    RetType udpScanning(const std::string& bindIP, int bindPort, int scanCount,
                        Listening& listening);
    void receiveAll(const std::string& bindIP, DatagramSocket& socket, int scanCount,
                    Listening& listening, RetType& result);
    void takeDatagram(const std::string& bindIP, const Datagram& datagram, Listening& listening);
    void keepInArrivalOrder(const std::vector<ReplyTally>& tallies);

    Seams seams_;
    mutable ForkSafeMutex repliesMutex_;
    std::vector<Reply> replies_;
};

// A scan mode given as a dynamic value; TypeError for anything but a ScanMode member.
ScanMode scanModeArg(const Value& mode);

}  // namespace orv
