#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv/base/stoppable_mutex.hpp"
#include "orv/drivers/fastbeam/fastbeam_enums.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/pysem/value.hpp"

// The in-memory fast-beam entries of the dual-polarisation beamformer. Every field write,
// construction included, is checked against the beamformer's limits; numbers are kept as
// given (an integer frequency stays an integer) because the refusal texts show them so.
namespace orv::drivers::fastbeam {

// A direction as two numbers in degrees: (theta, phi) or (azimuth, elevation).
struct AnglePair {
    Value first;
    Value second;
    bool operator==(const AnglePair& o) const { return first == o.first && second == o.second; }
};
using OptionalAngle = std::optional<AnglePair>;

// None gives no angle; a two-item list or tuple (any angle record) gives a pair.
OptionalAngle angleFromValue(const Value& v);

// The lock an entry's fields are read and written under: the entry's own until a keeper
// takes the entry into its tables, then the keeper's (see LobeTableKeeper).
using EntryLock = StoppableRecursiveMutex;

// What the tables need of an entry, whatever its kind.
//
// A keeper hands out the live entries it holds, so an entry read on one thread may be
// written on another: every field is read and written under the entry's lock, and getters
// return copies.
class BasePattern {
public:
    virtual ~BasePattern() = default;
    // Named values as update_element takes them; names, kinds and required values are
    // checked (TypeError) before any field changes.
    virtual void updateElement(const Dict& named);
    virtual Dict serialize() const;
    virtual bool validate() const { return true; }
    // Field-by-field equality; entries of different kinds are never equal.
    virtual bool equals(const BasePattern& other) const { return this == &other; }

    // The base's own factories: they check their argument as the entry kinds do, then
    // refuse, since only a kind knows its fields.
    static void create(const Value& beam_id);
    static void fromDict(const Value& data);

    // The entry's lock, held while the caller reads or writes several fields as one. The
    // hold keeps the lock alive: a keeper may take the entry in meanwhile.
    class Held {
    public:
        explicit Held(std::shared_ptr<EntryLock> lock) : lock_(std::move(lock)), held_(*lock_) {}
        const std::shared_ptr<EntryLock>& lock() const { return lock_; }

    private:
        std::shared_ptr<EntryLock> lock_;
        std::unique_lock<EntryLock> held_;
    };
    [[nodiscard]] Held hold() const;
    // A keeper taking the entry in guards its fields with the keeper's lock from then on. An
    // entry another keeper took in first stays under that keeper's lock (a shallow copy of a
    // keeper shares its entries); a thread holding the entry's own lock meanwhile ends its
    // hold under it, and the next hold takes the keeper's.
    void guardWith(const std::shared_ptr<EntryLock>& keeperLock);

private:
    std::shared_ptr<EntryLock> currentLock() const;

    mutable ForkSafeMutex lockSlot_;  // guards the two below, held only to read or set them
    std::shared_ptr<EntryLock> lock_ = std::make_shared<EntryLock>();
    bool keeperGuarded_ = false;
};

// One fast-beam phase entry: an RF frequency (kHz) and a direction.
class QuarnCoraFBSPattern : public BasePattern {
public:
    static constexpr const char* kTypeName = "QuarnCoraFBSPattern";
    static constexpr std::array<const char*, 3> kUpdateNames{"freq", "theta_phi_deg", "az_el_deg"};

    QuarnCoraFBSPattern(Value config_id, Value mode, const Value& freq,
                        const Value& theta_phi_deg = {}, const Value& az_el_deg = {});
    static std::shared_ptr<QuarnCoraFBSPattern> create(const Value& config_id);
    static std::shared_ptr<QuarnCoraFBSPattern> fromDict(const Value& data);

    struct Fields {
        Value configId;
        Value mode;
        Value freq;
        OptionalAngle thetaPhi;
        OptionalAngle azEl;
        bool operator==(const Fields&) const = default;
    };

    // Every field at once, as one update left them.
    Fields fields() const;
    Value configId() const;
    void setConfigId(Value v);
    Value mode() const;
    void setMode(Value v);
    Value freq() const;
    void setFreq(const Value& v);
    OptionalAngle thetaPhiDeg() const;
    void setThetaPhiDeg(const Value& v);
    OptionalAngle azElDeg() const;
    void setAzElDeg(const Value& v);

    void updateElement(const Dict& named) override;
    Dict serialize() const override;
    bool equals(const BasePattern& other) const override;

private:
    Fields f_;
};

// One fast-beam gain entry of one RF mode.
class QuarnCoraTDBSPattern : public BasePattern {
public:
    static constexpr const char* kTypeName = "QuarnCoraTDBSPattern";
    static constexpr std::array<const char*, 3> kUpdateNames{"enable", "com_gain_db",
                                                             "ele_gain_db"};

    explicit QuarnCoraTDBSPattern(Value config_id, const Value& com_gain_db = Value(0),
                                  Value enable = Value(true), const Value& ele_gain_db = Value(0));
    static std::shared_ptr<QuarnCoraTDBSPattern> create(const Value& config_id);
    static std::shared_ptr<QuarnCoraTDBSPattern> fromDict(const Value& data);

    struct Fields {
        Value configId;
        Value comGain;
        Value enable;
        Value eleGain;
        bool operator==(const Fields&) const = default;
    };

    // Every field at once, as one update left them.
    Fields fields() const;
    Value configId() const;
    void setConfigId(Value v);
    Value comGainDb() const;
    void setComGainDb(const Value& v);
    Value enable() const;
    void setEnable(Value v);
    Value eleGainDb() const;
    void setEleGainDb(const Value& v);

    void updateElement(const Dict& named) override;
    Dict serialize() const override;
    bool equals(const BasePattern& other) const override;

private:
    Fields f_;
};

}  // namespace orv::drivers::fastbeam
