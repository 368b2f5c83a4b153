#include "orv/drivers/quarn/quarn_protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>

#include "orv/base/enums.hpp"
#include "orv/base/thread_spare.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarn/quarn_limits.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/service/command_text.hpp"
#include "orv/text/lasting.hpp"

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

constexpr std::size_t kMaxLineFields = 4;

const Lasting<LineKind> kLive{
    LineKind{"MODULE_CTRL_", {ChField::DISABLE, ChField::PHASE, ChField::GAIN, ChField::COM_STEP}}};
const Lasting<LineKind> kDualLive{LineKind{
    "CH_MODULE_CTRL", {ChField::DISABLE, ChField::GAIN, ChField::COM_STEP, ChField::PHASE}}};
const Lasting<LineKind> kStoreSteps{
    LineKind{"BEAM_PATTERN_STORE_TDBS_", {ChField::DISABLE, ChField::GAIN, ChField::COM_STEP}}};
const Lasting<LineKind> kStorePhases{LineKind{"BEAM_PATTERN_STORE_FBS_", {ChField::PHASE}}};

// One configuration's (or polarisation branch's) field lists on the line's chain, each looked
// up when an IC first needs it: a line reads the same lists once per IC, and a malformed
// configuration still fails where it always did.
class ChainFields {
public:
    ChainFields(const Value& config, const std::vector<ChField>& fields, std::int64_t chainIdx)
        : config_(config), fields_(fields), chainIdx_(chainIdx) {}

    const std::vector<ChField>& fields() const { return fields_; }
    const Value& list(std::size_t f) {
        if (!lists_[f]) lists_[f] = &at(pyops::item(config_, fieldKey(fields_[f])), chainIdx_);
        return *lists_[f];
    }

private:
    const Value& config_;
    const std::vector<ChField>& fields_;
    std::int64_t chainIdx_;
    std::array<const Value*, kMaxLineFields> lists_{};  // no line has more fields
};

// One IC's fields of one polarisation's (or a single-polarisation) configuration.
void appendIcFields(CommandText& line, ChainFields& config, std::int64_t icIdx) {
    for (std::size_t f = 0; f < config.fields().size(); ++f) {
        const Value& values = at(config.list(f), icIdx);
        if (config.fields()[f] == ChField::COM_STEP) {
            line.value(values);
            continue;
        }
        if (!values.isSequence())
            throw TypeError("'" + values.typeName() + "' object is not iterable");
        for (const Value& v : values.items()) line.value(v);
    }
}

// The polarisation branch `pid` of a configuration, looked up when first needed.
const Value& polarisationBranch(const Value& config, std::int64_t pid) {
    static constinit const OnFirstUse<std::vector<Value>> keys{
        [] { return keysByValue(EnumTraits<POLARIZATION>::type()); }};
    if (pid < 0 || pid >= static_cast<std::int64_t>(keys->size()) ||
        (*keys)[static_cast<std::size_t>(pid)].isNone()) {
        throw ValueError(fmt::format("{} is not a valid POLARIZATION", pid));
    }
    return pyops::item(config, (*keys)[static_cast<std::size_t>(pid)]);
}

// Room for every IC's steps: a few characters per value, so the line grows at most once.
constexpr std::size_t kLineHeadRoom = 48;
constexpr std::size_t kCharsPerIcFields = 48;

std::string chainLine(const LineKind& kind, const std::vector<Value>& header, std::int64_t chainIdx,
                      const std::vector<Value>& configs, const ChainShape& shape) {
    CommandText line(kind.word);
    const std::size_t branches =
        shape.numPolarization <= 1 ? 1 : static_cast<std::size_t>(shape.numPolarization);
    const std::int64_t ics = at(shape.chains, chainIdx);
    line.reserve(kLineHeadRoom + kCharsPerIcFields *
                                     static_cast<std::size_t>(std::max<std::int64_t>(ics, 0)) *
                                     branches * configs.size());
    for (const Value& h : header) line.value(h);
    // Per configuration, its branches in polarisation order; made when first read.
    std::vector<std::optional<ChainFields>> lists(configs.size() * branches);
    auto fieldsOf = [&](std::size_t j, std::size_t b) -> ChainFields& {
        std::optional<ChainFields>& slot = lists[j * branches + b];
        if (!slot) {
            const Value& branch =
                shape.numPolarization <= 1
                    ? configs[j]
                    : polarisationBranch(configs[j], static_cast<std::int64_t>(b) + 1);
            slot.emplace(branch, kind.fields, chainIdx);
        }
        return *slot;
    };
    for (std::int64_t p = 0; p < ics; ++p) {
        const std::int64_t icIdx = at(shape.icOrder, p);
        for (std::size_t j = 0; j < configs.size(); ++j) {
            for (std::size_t b = 0; b < branches; ++b) appendIcFields(line, fieldsOf(j, b), icIdx);
        }
    }
    return line.str();
}

// One kind of a plain chain's chosen steps as kept: ints, or else values.
struct KeptSteps {
    explicit KeptSteps(const ChosenSteps& steps)
        : ints(steps.onlyInts() ? steps.ints().data() : nullptr), values(steps.values().data()) {}

    template <class Put>
    void put(std::size_t first, std::size_t count, Put& to) const {
        if (ints) {
            for (std::size_t k = 0; k < count; ++k) to(ints[first + k]);
        } else {
            for (std::size_t k = 0; k < count; ++k) to(values[first + k]);
        }
    }

    const std::int64_t* ints;
    const Value* values;
};

// The steps of a plain chain's live line in line order, handed to `put` one by one: the
// disables, phase steps and gain steps of each IC, then its COM step.
template <class Put>
void forEachLiveStep(const PlainChain& steps, const std::vector<std::int64_t>& icOrder, Put&& put) {
    // Read through locals: `put` may store characters, which could alias the vectors.
    const std::int64_t* disables = steps.disables.data();
    const KeptSteps phaseSteps(steps.phaseSteps);
    const KeptSteps gainSteps(steps.gainSteps);
    const std::int64_t* coms = steps.coms.data();
    const auto channels = static_cast<std::size_t>(steps.channels);
    for (std::int64_t p = 0; p < steps.ics; ++p) {
        const std::int64_t ic = icOrder[static_cast<std::size_t>(p)];
        const std::size_t first = steps.at(ic, 0);
        for (std::size_t k = 0; k < channels; ++k) put(disables[first + k]);
        phaseSteps.put(first, channels, put);
        gainSteps.put(first, channels, put);
        put(coms[static_cast<std::size_t>(ic)]);
    }
}

// A command word and integers, written as CommandText writes them but into a buffer sized
// for the longest integers, kept between calls on the thread: a live line is a few dozen small
// integers, called for many times a second. Each number is written with the comma after it
// (the last one is dropped), through a local cursor: a character store may alias the
// writer's own members. A step that is not an int spoils the line (the caller then writes it
// with CommandText).
class DigitLine {
public:
    DigitLine(std::string_view word, std::size_t numbers, std::size_t roomAfter)
        : roomAfter_(roomAfter) {
        std::string& text = *text_;
        text.resize(word.size() + 1 + numbers * kMostCharsPerNumber);
        next_ = text.data() + word.copy(text.data(), word.size());
        *next_++ = ' ';
    }
    void operator()(std::int64_t number) {
        char* out = next_;
        // Steps, flags and COM numbers are one or two digits: the number's four characters
        // (digits, comma, filler) are copied whole, and the cursor moves past its digits and
        // comma only; the room kept per number takes the filler.
        if (static_cast<std::uint64_t>(number) < kSmallNumbers) {
            const SmallText& text = kSmallTexts[static_cast<std::size_t>(number)];
            std::memcpy(out, text.data(), text.size());
            next_ = out + text[kSmallLength];
            return;
        }
        out = std::to_chars(out, out + kMostCharsPerNumber, number).ptr;
        *out++ = ',';
        next_ = out;
    }
    void operator()(const Value& number) {
        if (number.kind() == Value::Kind::Int) {
            (*this)(number.asInt());
        } else {
            spoiled_ = true;
        }
    }
    bool spoiled() const { return spoiled_; }
    // The text (at least one number written), with room left in its storage for what the
    // caller adds.
    std::string take() {
        const std::string_view written(text_->data(),
                                       static_cast<std::size_t>(next_ - 1 - text_->data()));
        std::string line;
        line.reserve(written.size() + roomAfter_);
        line = written;
        return line;
    }

private:
    static constexpr std::size_t kMostCharsPerNumber = 21;  // sign, 19 digits, comma
    static constexpr std::size_t kSmallNumbers = 100;
    // 0..99 as their digits and comma, the count of those last: "7,?\2", "42,\3".
    using SmallText = std::array<char, 4>;
    static constexpr std::size_t kSmallLength = 3;
    static constexpr std::array<SmallText, kSmallNumbers> kSmallTexts = [] {
        std::array<SmallText, kSmallNumbers> texts{};
        for (std::size_t n = 0; n < kSmallNumbers; ++n) {
            SmallText& text = texts[n];
            std::size_t length = 0;
            if (n >= 10) text[length++] = static_cast<char>('0' + n / 10);
            text[length++] = static_cast<char>('0' + n % 10);
            text[length++] = ',';
            text[kSmallLength] = static_cast<char>(length);
        }
        return texts;
    }();
    ThreadSpare<std::string, DigitLine> text_;
    std::size_t roomAfter_;
    char* next_;
    bool spoiled_ = false;
};

}  // namespace

std::vector<std::string> chainLines(std::int64_t icModeValue, std::int64_t chainIdx,
                                    const Value& beamId, const std::vector<Value>& configs,
                                    const ChainShape& shape) {
    if (beamId != Value(std::int64_t{0})) {
        if (shape.beamSavingCount == 0) throw ZeroDivisionError("integer division by zero");
        // The storage index goes to the instrument whole, however large the id.
        const std::vector<Value> header{icModeValue, chainIdx,
                                        pysem::floorDiv(beamId, shape.beamSavingCount)};
        return {chainLine(*kStoreSteps, header, chainIdx, configs, shape),
                chainLine(*kStorePhases, header, chainIdx, configs, shape)};
    }
    if (shape.numPolarization > 1) {
        return {chainLine(*kDualLive, {icModeValue}, chainIdx, configs, shape)};
    }
    return {chainLine(*kLive, {at(shape.chains, chainIdx), icModeValue, chainIdx}, chainIdx,
                      configs, shape)};
}

std::string plainLiveLine(std::int64_t icModeValue, std::int64_t chainIdx, const PlainChain& steps,
                          const std::vector<std::int64_t>& icOrder, std::size_t roomAfter) {
    const std::int64_t header[] = {steps.ics, icModeValue, chainIdx};
    DigitLine digits(kLive->word, std::size(header) + steps.disables.size() * 3 + steps.coms.size(),
                     roomAfter);
    for (std::int64_t h : header) digits(h);
    forEachLiveStep(steps, icOrder, digits);
    if (!digits.spoiled()) return digits.take();
    CommandText line(kLive->word);
    for (std::int64_t h : header) line.arg(h);
    forEachLiveStep(steps, icOrder, [&line](const auto& step) {
        if constexpr (std::is_same_v<std::decay_t<decltype(step)>, Value>) {
            line.value(step);
        } else {
            line.arg(step);
        }
    });
    return line.str();
}

bool ordersEveryIc(const std::vector<std::int64_t>& icOrder, std::int64_t ics) {
    if (static_cast<std::int64_t>(icOrder.size()) < ics) return false;
    return std::all_of(icOrder.begin(), icOrder.begin() + std::max<std::int64_t>(ics, 0),
                       [&](std::int64_t ic) { return ic >= 0 && ic < ics; });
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
                at(slot, field) = pysem::wholeParseInt(parts[next++]);
            }
        }
    }
}

std::string readbackLine(std::int64_t chainIdx) {
    return fmt::format("MODULE_READBACK:M{}", chainIdx);
}

std::optional<std::vector<IcReadback>> parseReadback(const std::string& reply, std::int64_t ics,
                                                     const std::vector<std::int64_t>& icOrder) {
    const std::vector<std::string> parts = splitParts(pysem::strip(reply));
    if (static_cast<std::int64_t>(parts.size()) != kReadbackValuesPerIc * ics) return std::nullopt;
    std::vector<IcReadback> ordered;
    for (std::int64_t p = 0; p < ics; ++p) {
        const std::int64_t first = kReadbackValuesPerIc * at(icOrder, p);
        IcReadback ic{pysem::wholeParseInt(at(parts, first)), {}};
        for (std::int64_t k = 0; k < kPowerDetectorsPerIc; ++k) {
            ic.powerDetectors[static_cast<std::size_t>(k)] =
                pysem::wholeParseInt(at(parts, first + 1 + k));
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
