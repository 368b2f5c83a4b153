/*
 * Turns the in-memory phase and gain tables into argument texts for the pattern memory, two
 * neighbouring entries per line. Each walk checks an entry's type, converts its values to the
 * instrument's units and tags the line with its chunk number and position. An entry that cannot be
 * converted throws, so a caller gets the complete list or none, which lets syncFastBeamConfig
 * build everything before it starts writing.
 */
#include "orv/drivers/quarncora/quarncora_fastbeam_protocol.hpp"

#include <algorithm>

#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/drivers/quarncora/quarncora_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device_angles.hpp"

namespace orv::drivers::quarncora {

namespace {

using fastbeam::QuarnCoraFBSPattern;
using fastbeam::QuarnCoraTDBSPattern;

// A null pointer fails the cast just like an entry of another type, so both throw. The reference
// borrows the entry, which the table has to keep alive.
template <class Entry>
const Entry& entryOf(const std::shared_ptr<fastbeam::BasePattern>& stored) {
    const auto* entry = dynamic_cast<const Entry*>(stored.get());
    if (!entry) throw TypeError(std::string("the fast-beam table holds no ") + Entry::kTypeName);
    return *entry;
}

// The first chunk is tested before the last, so a table with a single chunk is marked START, not
// END. With 64 entries, chunk 0 is START, 1 to 30 are OTHER and 31 is END.
std::int64_t position(std::int64_t chunk, std::int64_t last_chunk) {
    if (chunk == 0) return static_cast<std::int64_t>(StartEndEnum::START);
    if (chunk == last_chunk) return static_cast<std::int64_t>(StartEndEnum::END);
    return static_cast<std::int64_t>(StartEndEnum::OTHER);
}

struct PhaseFields {
    std::int64_t hz, theta, phi;
};

PhaseFields phaseFields(const QuarnCoraFBSPattern& stored) {
    const QuarnCoraFBSPattern::Fields entry = stored.fields();
    const double khz = fastbeam::realArg(entry.freq, "freq");
    double theta = 0, phi = 0;
    // A mode other than THETA_PHI is read as azimuth and elevation; an entry lacking the direction
    // its mode calls for throws.
    if (entry.mode == Value(BeamMode::THETA_PHI)) {
        if (!entry.thetaPhi) throw TypeError("a theta/phi entry has no direction");
        theta = fastbeam::realArg(entry.thetaPhi->first, "theta");
        phi = fastbeam::realArg(entry.thetaPhi->second, "phi");
    } else {
        if (!entry.azEl) throw TypeError("an azimuth/elevation entry has no direction");
        std::tie(theta, phi) =
            angles::azElToThetaPhi(fastbeam::realArg(entry.azEl->first, "azimuth"),
                                   fastbeam::realArg(entry.azEl->second, "elevation"));
    }
    // The frequency is scaled to Hz before the cut, so a fraction of a kHz survives: 28000000.5
    // kHz gives 28000000500. A theta of 12.9 gives 12, and a phi of -0.5 gives 0.
    return {pysem::truncate(khz * 1000), pysem::truncate(theta), pysem::truncate(phi)};
}

// Attenuation steps of a gain within the restricted window: the headroom below its top,
// never less than its bottom.
std::int64_t attenuationSteps(const Value& gain_db) {
    // Supposing a window of 0 to 15 dB, a gain of 10 leaves 5 dB, which is 10 steps of 0.5 dB; a
    // gain of 20 would give -5 and is raised to 0.
    const auto [min_db, max_db] = fastbeam::limits::kRestrictedComEleGainMinMaxDb;
    return gainSteps(std::max(max_db - fastbeam::realArg(gain_db, "gain"), min_db), 2);
}

}  // namespace

// Each walk holds the keeper, so it uploads the tables as they stood at one moment.
std::vector<std::string> phaseStoreTexts(fastbeam::LobeTableKeeper& keeper, std::int64_t slot) {
    const auto held = keeper.hold();
    const std::int64_t count = keeper.maxFbsBeamCnt();
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count / 2));
    // The odd id is the second of its pair, so id 1 covers entries 0 and 1 as chunk 0, and id 63
    // covers 62 and 63 as chunk 31. Pairing relies on an even count.
    for (std::int64_t id = 1; id < count; id += 2) {
        const PhaseFields a = phaseFields(entryOf<QuarnCoraFBSPattern>(keeper.fbsEntry(id - 1)));
        const PhaseFields b = phaseFields(entryOf<QuarnCoraFBSPattern>(keeper.fbsEntry(id)));
        std::string text;
        appendFields(text, {slot, id / 2, position(id / 2, (count - 1) / 2), a.hz, a.theta, a.phi,
                            b.hz, b.theta, b.phi});
        texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<std::string> gainStoreTexts(fastbeam::LobeTableKeeper& keeper, std::int64_t slot) {
    const auto held = keeper.hold();
    const std::int64_t count = keeper.maxTdbsBeamCnt();
    std::vector<std::string> texts;
    // Chunk numbers and positions start again for each mode, so each mode's lines have their own
    // START and END.
    for (const Value& mode : keeper.modeList()) {
        const std::int64_t code = mode.asEnum().value + 1;
        for (std::int64_t id = 1; id < count; id += 2) {
            std::array<std::int64_t, 6> fields{};
            for (std::int64_t half = 0; half < 2; ++half) {
                const QuarnCoraTDBSPattern::Fields entry =
                    entryOf<QuarnCoraTDBSPattern>(keeper.tdbsEntry(mode, id - 1 + half)).fields();
                // The line carries a disable flag, so an enabled entry sends 0. The first entry
                // fills fields 0 to 2 and the second 3 to 5.
                fields[3 * half] = pysem::truthy(entry.enable) ? 0 : 1;
                fields[3 * half + 1] = attenuationSteps(entry.comGain);
                fields[3 * half + 2] = attenuationSteps(entry.eleGain);
            }
            std::string text;
            appendFields(text, {slot, code, id / 2, position(id / 2, (count - 1) / 2), fields[0],
                                fields[1], fields[2], fields[3], fields[4], fields[5]});
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

}  // namespace orv::drivers::quarncora
