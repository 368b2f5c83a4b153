/*
 * Sorts port names so that their numbers compare by value, bounds how long a write may take, and
 * keeps the serial system shared by the process, which setSerialSystem() replaces for later
 * serialSystem() calls.
 */
#include "orv/links/serial_port.hpp"

#include <algorithm>
#include <charconv>
#include <variant>

#include "orv/base/process_slot.hpp"
#include "orv/links/serial_port_lister.hpp"
#include "orv/links/termios_port.hpp"
#include "orv/text/ascii.hpp"

namespace orv {

namespace {

// A device name as alternating runs of text and digits: "ttyUSB10" -> "ttyUSB", 10.
using Run = std::variant<unsigned long long, std::string>;

std::vector<Run> runs(std::string_view name) {
    std::vector<Run> out;
    std::size_t i = 0;
    while (i < name.size()) {
        bool digits = ascii::isDigit(name[i]);
        std::size_t j = i;
        while (j < name.size() && ascii::isDigit(name[j]) == digits) ++j;
        std::string_view run = name.substr(i, j - i);
        unsigned long long number = 0;
        auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), number);
        // A run of digits too large for unsigned long long fails to convert and stays text, so it
        // sorts after numbers.
        if (digits && ec == std::errc() && end == run.data() + run.size()) {
            out.emplace_back(number);
        } else {
            out.emplace_back(std::string(run));
        }
        i = j;
    }
    return out;
}

class PosixSerialSystem : public SerialSystem {
public:
    std::unique_ptr<SerialPort> makePort(const std::optional<std::string>& name, int baudrate,
                                         double timeout) override {
        return makeTermiosPort(name, baudrate, timeout);
    }
    std::vector<SerialPortInfo> listPorts() override { return listSysfsPorts(); }
};

ProcessSlot<SerialSystem, PosixSerialSystem> installed;

}  // namespace

// The read time-out plus the time on the wire, never under a second: 1152 bytes at 115200 baud
// take 0.1 s, so a time-out of 1.0 gives 1.1. A negative time-out counts as 0.
double writeLimit(std::size_t bytes, int baudrate, double read_timeout) {
    constexpr double kBitsPerByte = 10;
    constexpr double kShortest = 1.0;
    const double wire = static_cast<double>(bytes) * kBitsPerByte / baudrate;
    return std::max(kShortest, std::max(read_timeout, 0.0) + wire);
}

// Runs compare pairwise from the left: "ttyUSB2" comes before "ttyUSB10" since 2 < 10. Names
// differing only in leading zeros, as "ttyS1" and "ttyS01", rank equal.
bool portOrder(const SerialPortInfo& a, const SerialPortInfo& b) {
    // Numbers sort before text where the two names differ in kind at the same place.
    return runs(a.device) < runs(b.device);
}

std::shared_ptr<SerialSystem> serialSystem() { return installed.load(); }

void setSerialSystem(std::shared_ptr<SerialSystem> system) { installed.store(std::move(system)); }

}  // namespace orv
