#include "orv/drivers/quarn/quarn_protocol.hpp"

#include <fmt/format.h>

#include "orv/base/enums.hpp"
#include "orv/base/errors.hpp"
#include "orv/base/pytext.hpp"
#include "orv/base/str_methods.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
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

struct LineKind {
    const char* word;
    std::vector<ChField> fields;
};

const LineKind kLive{"MODULE_CTRL_",
                     {ChField::DISABLE, ChField::PHASE, ChField::GAIN, ChField::COM_STEP}};
const LineKind kDualLive{"CH_MODULE_CTRL",
                         {ChField::DISABLE, ChField::GAIN, ChField::COM_STEP, ChField::PHASE}};
const LineKind kStoreSteps{"BEAM_PATTERN_STORE_TDBS_",
                           {ChField::DISABLE, ChField::GAIN, ChField::COM_STEP}};
const LineKind kStorePhases{"BEAM_PATTERN_STORE_FBS_", {ChField::PHASE}};

// One IC's fields of one polarisation's (or a single-polarisation) configuration.
void appendIcFields(CommandText& line, const Value& config, const std::vector<ChField>& fields,
                    std::int64_t chainIdx, std::int64_t icIdx) {
    for (ChField field : fields) {
        const Value& values = at(at(item(config, enumName(field)), chainIdx), icIdx);
        if (field == ChField::COM_STEP) {
            line.value(values);
            continue;
        }
        if (!values.isSequence())
            throw TypeError("'" + values.typeName() + "' object is not iterable");
        for (const Value& v : values.items()) line.value(v);
    }
}

std::string chainLine(const LineKind& kind, const std::vector<std::int64_t>& header,
                      std::int64_t chainIdx, const std::vector<Value>& configs,
                      const ChainShape& shape) {
    CommandText line(kind.word);
    for (std::int64_t h : header) line.arg(h);
    for (std::int64_t p = 0; p < at(shape.chains, chainIdx); ++p) {
        const std::int64_t icIdx = at(shape.icOrder, p);
        for (const Value& config : configs) {
            if (shape.numPolarization <= 1) {
                appendIcFields(line, config, kind.fields, chainIdx, icIdx);
                continue;
            }
            for (std::int64_t pid = 1; pid <= shape.numPolarization; ++pid) {
                const std::string* polName = EnumTraits<POLARIZATION>::type().nameOf(pid);
                if (!polName) throw ValueError(fmt::format("{} is not a valid POLARIZATION", pid));
                appendIcFields(line, item(config, *polName), kind.fields, chainIdx, icIdx);
            }
        }
    }
    return line.str();
}

}  // namespace

std::vector<std::string> chainLines(std::int64_t icModeValue, std::int64_t chainIdx,
                                    std::int64_t beamId, const std::vector<Value>& configs,
                                    const ChainShape& shape) {
    if (beamId != 0) {
        if (shape.beamSavingCount == 0) throw ZeroDivisionError("integer division by zero");
        const std::vector<std::int64_t> header{icModeValue, chainIdx,
                                               beamId / shape.beamSavingCount};
        return {chainLine(kStoreSteps, header, chainIdx, configs, shape),
                chainLine(kStorePhases, header, chainIdx, configs, shape)};
    }
    if (shape.numPolarization > 1) {
        return {chainLine(kDualLive, {icModeValue}, chainIdx, configs, shape)};
    }
    return {chainLine(kLive, {at(shape.chains, chainIdx), icModeValue, chainIdx}, chainIdx, configs,
                      shape)};
}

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
