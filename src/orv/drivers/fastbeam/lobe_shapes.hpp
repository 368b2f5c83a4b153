#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv/base/value.hpp"
#include "orv/drivers/fastbeam/fastbeam_enums.hpp"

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

// What the tables need of an entry, whatever its kind.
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

    const Value& configId() const { return configId_; }
    void setConfigId(Value v) { configId_ = std::move(v); }
    const Value& mode() const { return mode_; }
    void setMode(Value v) { mode_ = std::move(v); }
    const Value& freq() const { return freq_; }
    void setFreq(const Value& v);
    const OptionalAngle& thetaPhiDeg() const { return thetaPhi_; }
    void setThetaPhiDeg(const Value& v);
    const OptionalAngle& azElDeg() const { return azEl_; }
    void setAzElDeg(const Value& v);

    void updateElement(const Dict& named) override;
    Dict serialize() const override;
    bool equals(const BasePattern& other) const override;

private:
    Value configId_;
    Value mode_;
    Value freq_;
    OptionalAngle thetaPhi_;
    OptionalAngle azEl_;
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

    const Value& configId() const { return configId_; }
    void setConfigId(Value v) { configId_ = std::move(v); }
    const Value& comGainDb() const { return comGain_; }
    void setComGainDb(const Value& v);
    const Value& enable() const { return enable_; }
    void setEnable(Value v) { enable_ = std::move(v); }
    const Value& eleGainDb() const { return eleGain_; }
    void setEleGainDb(const Value& v);

    void updateElement(const Dict& named) override;
    Dict serialize() const override;
    bool equals(const BasePattern& other) const override;

private:
    Value configId_;
    Value comGain_;
    Value enable_;
    Value eleGain_;
};

}  // namespace orv::drivers::fastbeam
