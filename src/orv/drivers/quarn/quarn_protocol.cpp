#include "orv/drivers/quarn/quarn_protocol.hpp"

#include <fmt/format.h>

#include "orv/base/errors.hpp"
#include "orv/base/pytext.hpp"
#include "orv/base/str_methods.hpp"
#include "orv/drivers/quarn/quarn_limits.hpp"
#include "orv/service/command_text.hpp"

namespace orv::drivers::quarn {

namespace {

std::vector<std::string> splitParts(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

}  // namespace

std::string tcChainLine(const Value& tcConfig, std::int64_t chainIdx, const ChainIcMap& chains,
                        const std::vector<std::int64_t>& icOrder) {
    const std::int64_t ics = at(chains, chainIdx);
    const Value& chain = at(tcConfig, chainIdx);
    CommandText line("TC_MODULE_CTRL_");
    line.arg(ics).arg(chainIdx);
    for (std::int64_t p = 0; p < ics; ++p) {
        const Value& slot = at(chain, at(icOrder, p));
        for (std::int64_t field = 0; field < kTcStepsPerIc; ++field) line.value(at(slot, field));
    }
    return line.str();
}

void storeTcReply(const std::string& reply, Value& tcConfig, const ChainIcMap& chains,
                  const std::vector<std::int64_t>& icOrder) {
    const std::vector<std::string> parts = splitParts(reply);
    std::size_t next = 0;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        Value& chain = at(tcConfig, static_cast<std::int64_t>(c));
        for (std::int64_t p = 0; p < chains[c]; ++p) {
            Value& slot = at(chain, at(icOrder, p));
            for (std::int64_t field = 0; field < kTcStepsPerIc; ++field) {
                if (next >= parts.size()) throw IndexError("list index out of range");
                at(slot, field) = Value(py::parseInt(parts[next++]));
            }
        }
    }
}

std::string readbackLine(std::int64_t chainIdx) {
    return fmt::format("MODULE_READBACK:M{}", chainIdx);
}

std::optional<std::vector<IcReadback>> parseReadback(const std::string& reply, std::int64_t ics,
                                                     const std::vector<std::int64_t>& icOrder) {
    const std::vector<std::string> parts = splitParts(py::strip(reply));
    if (static_cast<std::int64_t>(parts.size()) != kReadbackValuesPerIc * ics) return std::nullopt;
    std::vector<IcReadback> ordered;
    for (std::int64_t p = 0; p < ics; ++p) {
        const std::int64_t first = kReadbackValuesPerIc * at(icOrder, p);
        IcReadback ic{py::parseInt(at(parts, first)), {}};
        for (std::int64_t k = 0; k < kPowerDetectorsPerIc; ++k) {
            ic.powerDetectors[static_cast<std::size_t>(k)] = py::parseInt(at(parts, first + 1 + k));
        }
        ordered.push_back(ic);
    }
    return ordered;
}

std::string dumpLogCommand() {
    return fmt::format("DUMP_LOG {}\r\n", (kLogSectorKB - kLogPageKB) / kLogPageKB);
}

std::string layoutText(std::int64_t boards, std::int64_t icsPerBoard, std::int64_t channelsPerIc) {
    return fmt::format("{} * {} * {}", boards, icsPerBoard, channelsPerIc);
}

}  // namespace orv::drivers::quarn
