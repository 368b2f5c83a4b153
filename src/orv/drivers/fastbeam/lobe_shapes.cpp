/*
 * Implements the two kinds of fast-beam table entry: a phase entry with a frequency and a
 * direction, and a gain entry with an enable flag and two gains. Frequencies, angles and gains are
 * checked against the shared limits by the helpers at the top before they are stored. Once an
 * entry exists, its methods reach the fields under hold(), which takes whichever lock currently
 * guards the entry; guardWith() can exchange the entry's own lock for a keeper's, once. fromDict()
 * builds an entry from a dict, and serialize() and equals() work on copies of the fields taken
 * under the lock.
 */
#include "orv/drivers/fastbeam/lobe_shapes.hpp"

#include <algorithm>

#include "orv/drivers/fastbeam/dual_pol_limits.hpp"
#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::fastbeam {

namespace lim = limits;

namespace {

std::string text(const Value& v) { return pysem::str(v); }
std::string text(std::int64_t n) { return std::to_string(n); }

// "Frequency must be 26000000-29000000 kHz, got 29000001" and its siblings: the bounds as
// the limits hold them, the value as the caller gave it.
void requireBetween(const Value& v, std::int64_t lowest, std::int64_t highest,
                    const std::string& head, const std::string& unit) {
    if (inRange(v, static_cast<double>(lowest), static_cast<double>(highest))) return;
    throw ValueError(head + " must be " + text(lowest) + "-" + text(highest) + unit + ", got " +
                     text(v));
}

void requireFromZero(const Value& v, std::int64_t highest, const std::string& head) {
    if (inRange(v, 0, static_cast<double>(highest))) return;
    throw ValueError(head + " must be 0 to " + text(highest) + ", got " + text(v));
}

// Both bounds come from one limit: elevation has 30, so a value of 31 throws with the text
// Elevation must be -30 to 30, got 31.
void requireSymmetric(const Value& v, std::int64_t limit, const std::string& head) {
    if (inRange(v, -static_cast<double>(limit), static_cast<double>(limit))) return;
    throw ValueError(head + " must be -" + text(limit) + " to " + text(limit) + ", got " + text(v));
}

void checkFreq(const Value& freq) {
    requireBetween(freq, lim::kRfFreqMinKhz, lim::kRfFreqMaxKhz, "Frequency", " kHz");
}

void checkThetaPhi(const OptionalAngle& angle) {
    // An absent angle passes, since a phase entry may hold only one of its two directions.
    if (!angle) return;
    requireFromZero(angle->first, lim::kThetaMaxDeg, "Theta");
    requireFromZero(angle->second, lim::kPhiMaxDeg, "Phi");
}

void checkAzEl(const OptionalAngle& angle) {
    if (!angle) return;
    requireSymmetric(angle->first, lim::kAzMaxDeg, "Azimuth");
    requireSymmetric(angle->second, lim::kElMaxDeg, "Elevation");
}

void checkComGain(const Value& v) {
    requireBetween(v, lim::kComGainMinMaxDb.first, lim::kComGainMinMaxDb.second, "Com gain", "");
}

void checkEleGain(const Value& v) {
    requireBetween(v, lim::kEleGainMinMaxDb.first, lim::kEleGainMinMaxDb.second, "Element gain",
                   "");
}

const Dict& requireDict(const Value& data) {
    if (!data.isDict()) {
        throw TypeError("data must be a dict, not '" + data.typeName() + "'");
    }
    return data.asDict();
}

// The fallback is used only for a missing key; a key present with None gives None back.
Value getOr(const Dict& d, const char* key, Value fallback) {
    const Value* found = d.find(Value(key));
    return found ? *found : std::move(fallback);
}

// Python's own refusal of an unknown keyword, raised before anything changes.
template <std::size_t N>
void requireKnownNames(const Dict& named, const std::array<const char*, N>& names) {
    for (const Value& key : named.keys()) {
        const bool known = key.isStr() && std::any_of(names.begin(), names.end(),
                                                      [&](auto n) { return key.asStr() == n; });
        if (!known) {
            throw TypeError("update_element() got an unexpected keyword argument " +
                            pysem::repr(key));
        }
    }
}

// A named value that is absent or None counts as not given.
std::optional<Value> given(const Dict& named, const char* name) {
    const Value* v = named.find(Value(name));
    if (!v || v->isNone()) return std::nullopt;
    return *v;
}

}  // namespace

// Checks only the shape: None becomes an empty angle, and any other value must be a sequence of
// exactly two items. The ranges are left to checkThetaPhi() and checkAzEl(), as the same pair
// could be either direction.
OptionalAngle angleFromValue(const Value& v) {
    if (v.isNone()) return std::nullopt;
    if (!v.isSequence() || v.items().size() != 2) {
        throw TypeError("an angle must be a two-field angle record, not '" + v.typeName() + "'");
    }
    return AnglePair{v.items()[0], v.items()[1]};
}

// ---- BasePattern -------------------------------------------------------------------------

std::shared_ptr<EntryLock> BasePattern::currentLock() const {
    // lockSlot_ protects the lock_ pointer, not the entry's fields, and is released before the
    // caller goes on to take the returned lock.
    std::lock_guard slot(lockSlot_);
    return lock_;
}

// guardWith() can replace the lock while this thread waits for it. Comparing again after taking it
// catches that: a lock that is no longer current does not guard the entry, so it is let go and the
// new one is tried.
BasePattern::Held BasePattern::hold() const {
    for (;;) {
        Held held(currentLock());
        if (held.lock() == currentLock()) return held;
    }
}

// The first keeper wins: once keeperGuarded_ is set, later calls change nothing and the entry
// stays under the first keeper's lock.
void BasePattern::guardWith(const std::shared_ptr<EntryLock>& keeperLock) {
    {
        // Never waits for another keeper's lock: the caller may hold what that keeper needs.
        std::lock_guard slot(lockSlot_);
        if (keeperGuarded_) return;
    }
    // The old lock is held during the swap so that no access under it is still running. A thread
    // waiting for it then finds in hold() that the lock has changed and starts again.
    const Held held = hold();
    // Taken only after hold(), which itself takes lockSlot_ through currentLock(). The flag is
    // tested again because another keeper may have got in since the first test.
    std::lock_guard slot(lockSlot_);
    if (keeperGuarded_) return;
    keeperGuarded_ = true;
    lock_ = keeperLock;
}

void BasePattern::updateElement(const Dict&) {
    throw NotImplementedError("update_element is defined by each entry kind");
}

Dict BasePattern::serialize() const {
    throw NotImplementedError("serialize is defined by each entry kind");
}

void BasePattern::create(const Value& beam_id) {
    wholeArg(beam_id, "beam_id");
    throw NotImplementedError("create is defined by each entry kind");
}

void BasePattern::fromDict(const Value& data) {
    requireDict(data);
    throw NotImplementedError("from_dict is defined by each entry kind");
}

// ---- Phase entry -------------------------------------------------------------------------

QuarnCoraFBSPattern::QuarnCoraFBSPattern(Value config_id, Value mode, const Value& freq,
                                         const Value& theta_phi_deg, const Value& az_el_deg) {
    f_.configId = std::move(config_id);
    f_.mode = std::move(mode);
    // The setters do the checking, so a value out of range throws here and no entry comes into
    // being. The id and mode are stored as given.
    setFreq(freq);
    setThetaPhiDeg(theta_phi_deg);
    setAzElDeg(az_el_deg);
}

std::shared_ptr<QuarnCoraFBSPattern> QuarnCoraFBSPattern::create(const Value& config_id) {
    return std::make_shared<QuarnCoraFBSPattern>(
        wholeArg(config_id, "config_id"), BeamMode::THETA_PHI, 28000000.0, Value::tuple({0, 0}));
}

std::shared_ptr<QuarnCoraFBSPattern> QuarnCoraFBSPattern::fromDict(const Value& data) {
    const Dict& d = requireDict(data);
    Value config_id = d.at(Value("config_id"));
    Value freq = getOr(d, "freq", 0.0);
    Value theta_phi = Value::tuple({0, 0});
    Value az_el;
    BeamMode mode = BeamMode::AZ_EL;
    // The direction is chosen by the keys present, in this order: theta_phi_deg, az_el_deg, theta
    // or phi, then az or el. Given both theta_phi_deg and az_el_deg, the entry keeps both angles
    // but its mode is THETA_PHI. With none of them the mode stays AZ_EL with an empty angle, which
    // the check at the end refuses.
    if (d.contains(Value("theta_phi_deg"))) {
        mode = BeamMode::THETA_PHI;
        theta_phi = d.at(Value("theta_phi_deg"));
        az_el = getOr(d, "az_el_deg", Value());
    } else if (d.contains(Value("az_el_deg"))) {
        az_el = d.at(Value("az_el_deg"));
    } else if (d.contains(Value("theta")) || d.contains(Value("phi"))) {
        // serialize()'s own flat form, so a saved entry comes back equal.
        mode = BeamMode::THETA_PHI;
        theta_phi = Value::tuple({d.at(Value("theta")), d.at(Value("phi"))});
    } else if (d.contains(Value("az")) || d.contains(Value("el"))) {
        // Clears the default theta/phi pair, so that the entry holds just the one direction, as
        // after updateElement().
        theta_phi = Value();
        az_el = Value::tuple({d.at(Value("az")), d.at(Value("el"))});
    }
    auto entry =
        std::make_shared<QuarnCoraFBSPattern>(std::move(config_id), mode, freq, theta_phi, az_el);
    // An entry whose mode names an empty angle could be neither serialised nor uploaded.
    const bool usable =
        mode == BeamMode::THETA_PHI ? entry->f_.thetaPhi.has_value() : entry->f_.azEl.has_value();
    // Reached, for example, when theta_phi_deg is present but None: the constructor accepts the
    // empty angle, and the entry is refused here. The fields are read without a lock because
    // nothing else has this new entry yet.
    if (!usable) {
        throw ValueError(std::string("No direction for beam mode ") + enumName(mode));
    }
    return entry;
}

QuarnCoraFBSPattern::Fields QuarnCoraFBSPattern::fields() const {
    // Copies all fields under one hold, so the copy cannot mix the state before and after an
    // update.
    const auto held = hold();
    return f_;
}

Value QuarnCoraFBSPattern::configId() const {
    const auto held = hold();
    return f_.configId;
}

void QuarnCoraFBSPattern::setConfigId(Value v) {
    const auto held = hold();
    f_.configId = std::move(v);
}

Value QuarnCoraFBSPattern::mode() const {
    const auto held = hold();
    return f_.mode;
}

void QuarnCoraFBSPattern::setMode(Value v) {
    const auto held = hold();
    f_.mode = std::move(v);
}

Value QuarnCoraFBSPattern::freq() const {
    const auto held = hold();
    return f_.freq;
}

void QuarnCoraFBSPattern::setFreq(const Value& v) {
    // Checked before the lock is taken, so a refused value leaves the old one in place and makes
    // no other thread wait.
    checkFreq(v);
    const auto held = hold();
    f_.freq = v;
}

OptionalAngle QuarnCoraFBSPattern::thetaPhiDeg() const {
    const auto held = hold();
    return f_.thetaPhi;
}

void QuarnCoraFBSPattern::setThetaPhiDeg(const Value& v) {
    OptionalAngle angle = angleFromValue(v);
    checkThetaPhi(angle);
    const auto held = hold();
    f_.thetaPhi = std::move(angle);
}

OptionalAngle QuarnCoraFBSPattern::azElDeg() const {
    const auto held = hold();
    return f_.azEl;
}

void QuarnCoraFBSPattern::setAzElDeg(const Value& v) {
    OptionalAngle angle = angleFromValue(v);
    checkAzEl(angle);
    const auto held = hold();
    f_.azEl = std::move(angle);
}

void QuarnCoraFBSPattern::updateElement(const Dict& named) {
    requireKnownNames(named, kUpdateNames);
    const Value* raw_freq = named.find(Value("freq"));
    if (!raw_freq) {
        throw TypeError("update_element() missing 1 required positional argument: 'freq'");
    }
    const Value freq(realArg(*raw_freq, "freq"));
    // Absent and None both give an empty angle. Both directions have their shape checked here,
    // even though at most one is stored.
    OptionalAngle theta_phi = angleFromValue(getOr(named, "theta_phi_deg", Value()));
    OptionalAngle az_el = angleFromValue(getOr(named, "az_el_deg", Value()));
    // Everything is checked before anything is stored, so a refusal leaves a usable entry;
    // theta/phi wins when both directions are given.
    checkFreq(freq);
    if (theta_phi) {
        checkThetaPhi(theta_phi);
    } else if (az_el) {
        checkAzEl(az_el);
    }
    const auto held = hold();
    // Storing one direction clears the other, so mode and angle agree. With neither given, only
    // the frequency changes and the direction is kept.
    if (theta_phi) {
        f_.thetaPhi = std::move(theta_phi);
        f_.azEl.reset();
        f_.mode = BeamMode::THETA_PHI;
    } else if (az_el) {
        f_.azEl = std::move(az_el);
        f_.thetaPhi.reset();
        f_.mode = BeamMode::AZ_EL;
    }
    f_.freq = freq;
}

Dict QuarnCoraFBSPattern::serialize() const {
    const Fields f = fields();
    Dict out{{"config_id", f.configId}, {"freq", f.freq}};
    const char* keys[2] = {nullptr, nullptr};
    const OptionalAngle* angle = nullptr;
    if (f.mode == Value(BeamMode::THETA_PHI)) {
        keys[0] = "theta", keys[1] = "phi", angle = &f.thetaPhi;
    } else if (f.mode == Value(BeamMode::AZ_EL)) {
        keys[0] = "az", keys[1] = "el", angle = &f.azEl;
    }
    // setMode() accepts any value, so the mode may be neither member; then only config_id and freq
    // are written.
    if (!angle) return out;
    if (!angle->has_value()) {
        throw ValueError(std::string("No direction for beam mode ") + pysem::str(f.mode));
    }
    out.set(keys[0], (*angle)->first);
    out.set(keys[1], (*angle)->second);
    return out;
}

// Each side is read under its own lock, one after the other: two entries of different
// tables are never locked at once.
bool QuarnCoraFBSPattern::equals(const BasePattern& other) const {
    const auto* o = dynamic_cast<const QuarnCoraFBSPattern*>(&other);
    return o && fields() == o->fields();
}

// ---- Gain entry --------------------------------------------------------------------------

QuarnCoraTDBSPattern::QuarnCoraTDBSPattern(Value config_id, const Value& com_gain_db, Value enable,
                                           const Value& ele_gain_db) {
    f_.configId = std::move(config_id);
    f_.enable = std::move(enable);
    setComGainDb(com_gain_db);
    setEleGainDb(ele_gain_db);
}

std::shared_ptr<QuarnCoraTDBSPattern> QuarnCoraTDBSPattern::create(const Value& config_id) {
    // A new entry starts disabled with both gains at 0, unlike fromDict(), where missing fields
    // mean enabled, 0 dB common gain and 5 dB element gain, the top of its range.
    return std::make_shared<QuarnCoraTDBSPattern>(wholeArg(config_id, "config_id"), 0.0, false, 0);
}

std::shared_ptr<QuarnCoraTDBSPattern> QuarnCoraTDBSPattern::fromDict(const Value& data) {
    const Dict& d = requireDict(data);
    Value config_id = d.at(Value("config_id"));
    return std::make_shared<QuarnCoraTDBSPattern>(
        std::move(config_id), getOr(d, "com_gain_db", 0.0), getOr(d, "enable", true),
        getOr(d, "ele_gain_db", 5));
}

QuarnCoraTDBSPattern::Fields QuarnCoraTDBSPattern::fields() const {
    const auto held = hold();
    return f_;
}

Value QuarnCoraTDBSPattern::configId() const {
    const auto held = hold();
    return f_.configId;
}

void QuarnCoraTDBSPattern::setConfigId(Value v) {
    const auto held = hold();
    f_.configId = std::move(v);
}

Value QuarnCoraTDBSPattern::comGainDb() const {
    const auto held = hold();
    return f_.comGain;
}

void QuarnCoraTDBSPattern::setComGainDb(const Value& v) {
    checkComGain(v);
    const auto held = hold();
    f_.comGain = v;
}

Value QuarnCoraTDBSPattern::enable() const {
    const auto held = hold();
    return f_.enable;
}

void QuarnCoraTDBSPattern::setEnable(Value v) {
    const auto held = hold();
    f_.enable = std::move(v);
}

Value QuarnCoraTDBSPattern::eleGainDb() const {
    const auto held = hold();
    return f_.eleGain;
}

void QuarnCoraTDBSPattern::setEleGainDb(const Value& v) {
    checkEleGain(v);
    const auto held = hold();
    f_.eleGain = v;
}

void QuarnCoraTDBSPattern::updateElement(const Dict& named) {
    requireKnownNames(named, kUpdateNames);
    std::optional<Value> enable = given(named, "enable");
    std::optional<Value> com = given(named, "com_gain_db");
    std::optional<Value> ele = given(named, "ele_gain_db");
    // The type check and the conversions of all three values come before the first is stored; the
    // gain ranges are checked later, by the setters.
    if (enable && !enable->isBool()) {
        throw TypeError("enable must be a bool, not '" + enable->typeName() + "'");
    }
    if (com) com = Value(realArg(*com, "com_gain_db"));
    if (ele) ele = wholeArg(*ele, "ele_gain_db");
    // Assigned in order; a refusal keeps what was assigned before it. Held throughout, so no
    // reader sees an update in the middle.
    const auto held = hold();
    // Each setter takes the entry's lock again inside this hold, so the lock must be one that its
    // owner can take more than once.
    if (enable) setEnable(*enable);
    if (com) setComGainDb(*com);
    if (ele) setEleGainDb(*ele);
}

Dict QuarnCoraTDBSPattern::serialize() const {
    const Fields f = fields();
    return Dict{{"config_id", f.configId},
                {"enable", f.enable},
                {"ele_gain_db", f.eleGain},
                {"com_gain_db", f.comGain}};
}

bool QuarnCoraTDBSPattern::equals(const BasePattern& other) const {
    // An entry of another kind gives a null pointer here and compares unequal.
    const auto* o = dynamic_cast<const QuarnCoraTDBSPattern*>(&other);
    return o && fields() == o->fields();
}

}  // namespace orv::drivers::fastbeam
