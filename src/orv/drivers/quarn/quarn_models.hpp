#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "orv/drivers/quarn/quarn.hpp"

// The beamformer models: three layouts (the board-level Tavel, the one-board QuarnBrio, the
// four-board QuarnAlto), each in a 26, 28 and 39 GHz band class. A family fixes the layout;
// a band fixes the starting frequency, the default TC steps and the device types whose
// antenna kits the driver accepts.
namespace orv::drivers::quarn {

class Tavel : public Quarn {
public:
    explicit Tavel(DeviceArgs args);

    // The operations the board switches off: none today, kept so a board can drop one
    // without touching the base.
    static const std::vector<std::string>& disabledMethodNames();
    static DisabledOperations classDisabledOperations();
    DisabledOperations disabledOperations() const override { return classDisabledOperations(); }

    // Sets one board's four TC steps [TXC, TXQ, RXC, RXQ] by hand and sends its chain.
    RetType setTCConfig(const Value& config, const Value& board);
};

class QuarnBrio : public Quarn {
public:
    explicit QuarnBrio(DeviceArgs args);
};

class QuarnAlto : public Quarn {
public:
    explicit QuarnAlto(DeviceArgs args);
};

// What a band class sets over its family.
struct Band {
    const char* className;
    std::optional<std::int64_t> freqGHz;    // none: the base's 28 GHz stays
    std::array<std::int64_t, 4> defaultTc;  // TXC, TXQ, RXC, RXQ of every IC
    // Added to the supported device types, in order. A list written in the source, not a
    // vector: the bands are constants that threads still running at exit may read.
    std::initializer_list<QEXDevType> kitTypes;
};

namespace bands {
extern const Band kTavel28A, kTavel26A, kTavel39A;
extern const Band kQuarnBrio28A, kQuarnBrio26A, kQuarnBrio39A;
extern const Band kQuarnAlto28A, kQuarnAlto26A, kQuarnAlto39A;
}  // namespace bands

// Applies a band over a freshly built family driver.
void applyBand(Quarn& driver, const Band& band);

template <class Family, const Band& B>
class BandClass : public Family {
public:
    static constexpr const Band& band = B;
    explicit BandClass(DeviceArgs args) : Family(std::move(args)) { applyBand(*this, B); }
};

using Tavel28A = BandClass<Tavel, bands::kTavel28A>;
using Tavel26A = BandClass<Tavel, bands::kTavel26A>;
using Tavel39A = BandClass<Tavel, bands::kTavel39A>;
using QuarnBrio28A = BandClass<QuarnBrio, bands::kQuarnBrio28A>;
using QuarnBrio26A = BandClass<QuarnBrio, bands::kQuarnBrio26A>;
using QuarnBrio39A = BandClass<QuarnBrio, bands::kQuarnBrio39A>;
using QuarnAlto28A = BandClass<QuarnAlto, bands::kQuarnAlto28A>;
using QuarnAlto26A = BandClass<QuarnAlto, bands::kQuarnAlto26A>;
using QuarnAlto39A = BandClass<QuarnAlto, bands::kQuarnAlto39A>;

}  // namespace orv::drivers::quarn
