/*
 * Builds the file name of a beam table and brings an older table document to the current layout
 * while it is loaded. loadFromFile calls upgradeOldDocument when the document holds no "VERSION";
 * that moves loose steering values first, then writes the header fields, then turns each mode's
 * list of beams into a mapping keyed by beam id. Channel beams change from one flat array to
 * boards through groupChannels. The upgrade works in place on the loaded table, and when it
 * throws, loadShared drops that table, so no half-converted one stays.
 */
#include "orv/tables/beam_files.hpp"

#include <fmt/format.h>

#include <cmath>

#include "orv/base/file_names.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/kit_name.hpp"
#include "orv/tables/table_enums.hpp"

namespace orv::tables {

namespace beam_files {

std::string currentVersionText() { return std::string("v") + kBeamTableVersion; }

std::string frequencyText(const Value& freq) {
    if (!freq.isFloat()) return pysem::str(Value(pysem::toInt(freq)));
    const double f = freq.asFloat();
    // Infinity equals its own trunc, so the finite test is needed to keep it from the whole-number
    // format below. 26.5 goes through floatRepr, while 28.0 falls through and gives "28".
    if (f != std::trunc(f) || !std::isfinite(f)) {
        // int() of a non-finite value fails as Python's does.
        if (!std::isfinite(f)) pysem::truncate(f);
        return pysem::floatRepr(f);
    }
    return fmt::format("{:.0f}", f);
}

std::optional<std::filesystem::path> tablePath(const std::filesystem::path& dir, const Value& sn,
                                               const Value& freq, const Value& kit) {
    const std::string snText = pysem::str(sn);
    const std::string freqText = frequencyText(freq);
    const std::string kitText = pysem::str(kit);
    // An empty kit name is allowed and just drops the suffix: serial number A1 at 28.0 gives
    // Beam_Configuration_A1_28GHz.json. For a refused name loadShared sets an empty path, which
    // loadFromFile turns into an error.
    if (!isSafeFileName(snText) || (!kitText.empty() && !isSafeKitName(kitText))) {
        return std::nullopt;
    }
    const std::string suffix = kitText.empty() ? "" : "_" + kitText;
    return dir / ("Beam_Configuration_" + snText + "_" + freqText + "GHz" + suffix + ".json");
}

Dict groupChannels(std::int64_t total, std::int64_t perIc,
                   const std::function<Value(std::int64_t group)>& common,
                   const std::function<Value(std::int64_t c, std::int64_t group)>& channel) {
    Dict config;
    std::optional<Dict> board;
    std::int64_t group = 0;
    for (std::int64_t c = 1; c <= total; ++c) {
        // With perIc = 4, channel 5 opens group 5 / 4 + 1 = 2 and becomes "channel_1" there, as (5
        // - 1) mod 4 + 1 = 1; channel 8 closes the group.
        if (pysem::mod(c, perIc) == 1) {
            group = pysem::floorDiv(c, perIc) + 1;
            board = Dict{{"common_db", common(group)}};
        }
        if (!board) throw RuntimeError("channel " + std::to_string(c) + " opens no board");
        board->set(Value("channel_" + std::to_string(pysem::mod(c - 1, perIc) + 1)),
                   channel(c, group));
        // A board is stored only when its last channel arrives, so `total` has to be a multiple of
        // perIc for the last group to be kept; totalChannels() is one by construction.
        if (pysem::mod(c, perIc) == 0) {
            config.set(Value("board_" + std::to_string(group)), Value(std::move(*board)));
            board.reset();
        }
    }
    return config;
}

}  // namespace beam_files

namespace {

// a + b for the numbers a calibration range holds.
Value addNumbers(const Value& a, const Value& b) {
    if (!a.isNumber() || !b.isNumber()) {
        throw TypeError("unsupported operand type(s) for +: '" + a.typeName() + "' and '" +
                        b.typeName() + "'");
    }
    // Two integers give an integer, so 10 + 2 is stored as 12 and not as 12.0; one float makes the
    // sum a float.
    if (a.isFloat() || b.isFloat()) return Value(a.asFloat() + b.asFloat());
    return Value(a.asInt() + b.asInt());
}

// The document's parts as the upgrade expects them; anything else ends the load.
template <class V>
auto& dictOf(V& v) {
    if (!v.isDict()) throw TypeError("'" + v.typeName() + "' object is not a mapping");
    return v.asDict();
}

template <class V>
auto& listOf(V& v) {
    if (!v.isSequence()) throw TypeError("'" + v.typeName() + "' object is not iterable");
    return v.items();
}

// The first element of an old channel array that names channel `c`.
const Value* findChannel(const ValueList& channels, std::int64_t c) {
    for (const Value& x : channels) {
        if (pyops::item(x, Value("channel")) == Value(c)) return &x;
    }
    return nullptr;
}

const std::string& mode_name(RFMode mode) { return enumName(mode); }

}  // namespace

void BeamPatternTableManager::upgradeOldDocument(const Value& version) {
    logger_.info("Beam Table version: {}", pysem::str(version));
    // The table was just set by keepTable and the lock is held, so no reader shares it; the later
    // editableTable calls therefore return the same table and `doc` stays valid.
    Dict& doc = dictOf(editableTable());
    if (!version.isStr()) {
        throw TypeError("'<' not supported between instances of '" + version.typeName() +
                        "' and 'str'");
    }
    // Before v1.1.0 a beam kept its steering values beside its other members; with a kit
    // they become a steering beam, without one the beam keeps whatever type it had.
    if (version.asStr() < "v1.1.0") {
        const bool withKit = pysem::truthy(tessel_);
        for (RFMode mode : {RFMode::TX, RFMode::RX}) {
            for (Value& old :
                 listOf(pyops::item(editableTable(), Value(mode_name(mode) + "_beam_list")))) {
                Dict& e = dictOf(old);
                if (withKit) {
                    e.set("beam_type", Value(static_cast<std::int64_t>(BeamType::BEAM)));
                    e.set("beam_config",
                          Dict{{"db", e.at("db")}, {"theta", e.at("theta")}, {"phi", e.at("phi")}});
                }
                // The loose members go with or without a kit, after beam_config has taken its
                // copies; a beam lacking one of the four ends the load.
                for (const char* key : {"db", "theta", "phi", "channel_switch"}) {
                    if (!e.erase(Value(key))) throw KeyError(pysem::strRepr(key), Value(key));
                }
            }
        }
    }
    if (!doc.erase(Value("version"))) throw KeyError("'version'", Value("version"));
    doc.set(enumName(BTField::VERSION), beam_files::currentVersionText());
    doc.set(enumName(BTField::DEV_TYPE), devtype_);
    doc.set(enumName(BTField::FREQ), freq_);
    doc.set(enumName(BTField::TESSEL_NAME), tessel_);
    for (RFMode mode : {RFMode::TX, RFMode::RX}) convertOldBeams(doc, mode);
}

void BeamPatternTableManager::convertOldBeams(Dict& doc, RFMode mode) {
    const std::string name = mode_name(mode);
    const Value listKey(name + "_beam_list");
    const Value list = doc.at(listKey);
    // The two defaults feed only the debug log; a beam left out below gets its default from
    // getBeamPattern at lookup.
    Dict beamDefault, channelDefault;
    generateDefaultBeam(beamDefault, BeamType::BEAM, mode);
    generateDefaultBeam(channelDefault, BeamType::CHANNEL, mode);
    logger_.debug("[{}] Default beam config: {}", name, pysem::str(Value(beamDefault)));
    logger_.debug("[{}] Default channel config: {}", name, pysem::str(Value(channelDefault)));
    doc.erase(listKey);

    Dict converted;
    for (const Value& old : listOf(list)) {
        const std::string idText = pysem::str(pyops::item(old, Value("beamId")));
        const Value* type = dictOf(old).find(Value("beam_type"));
        if (!type || type->isNone()) continue;  // no type: the beam falls back to its default
        Dict entry{{"beam_description", ""}, {"beam_type", *type}};
        if (*type == Value(static_cast<std::int64_t>(BeamType::BEAM))) {
            entry.set("beam_config", pyops::item(old, Value("beam_config")));
        } else {
            entry.set("channel_config", convertOldChannels(old, mode));
        }
        logger_.debug("Transfer config: [{}][{}] {}", name, idText, pysem::str(old));
        // getBeamPattern finds beams by this text, id 3 as "3". Where an id occurs twice, the
        // later beam replaces the earlier.
        converted.set(Value(idText), Value(std::move(entry)));
    }
    doc.set(Value(name), Value(std::move(converted)));
}

Dict BeamPatternTableManager::convertOldChannels(const Value& oldEntry, RFMode mode) const {
    const ValueList& channels = listOf(pyops::item(oldEntry, Value("channel_config")));
    const std::int64_t total = totalChannels();
    const std::int64_t n = layout_.channelsPerIc;
    // Equal counts do not prove that each channel is there: of 4 channels, the numbers 1, 2, 2, 4
    // pass here and fail at the search for channel 3 below.
    if (static_cast<std::int64_t>(channels.size()) != total) {
        throw beam_files::UpgradeError(
            mode_name(mode) +
            " BeamID:" + pysem::percentFormat("%d", pyops::item(oldEntry, Value("beamId"))) +
            ": count of channel_config(" + std::to_string(channels.size()) +
            ") not match with channel count(" + std::to_string(total) + ")");
    }
    // comDr_ and eleDr_ start out empty, so updateFreq must have filled them before a load that
    // converts channel beams.
    const Value modeIndex(static_cast<std::int64_t>(mode));
    return beam_files::groupChannels(
        total, n, [](std::int64_t) { return Value(); },
        [&](std::int64_t c, std::int64_t group) {
            const Value* x = findChannel(channels, c);
            if (!x) {
                throw beam_files::UpgradeError(
                    pysem::percentFormat("Can not find channel seq: %d", Value(c)));
            }
            // An old gain above what the board can give is stored as the board's limit.
            const Value& comRange = pyops::item(pyops::item(comDr_, modeIndex), Value(group - 1));
            // With 20 as item 1 of the common range and 4.5 from eleDr_, the limit is 24.5: a gain
            // of 30 is stored as 24.5, one of 18 stays.
            const Value limit =
                addNumbers(pyops::item(comRange, Value(1)),
                           pyops::item(pyops::item(eleDr_, modeIndex), Value(group - 1)));
            const Value& db = pyops::item(*x, Value("db"));
            return Value(Dict{{"sw", pyops::item(*x, Value("sw"))},
                              {"db", pysem::less(limit, db) ? limit : db},
                              {"deg", pyops::item(*x, Value("deg"))}});
        });
}

}  // namespace orv::tables
