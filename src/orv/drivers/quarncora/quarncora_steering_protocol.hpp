#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv/base/version.hpp"
#include "orv/drivers/quarncora/quarncora_protocol.hpp"
#include "orv/pysem/value.hpp"

// Beam steering texts of the dual-polarisation beamformer: the gain split between the
// up/down converter and the beamformer ICs, the "SETBEAM" layout, and the beam angle reply.
// Values in, texts out, no I/O.
namespace orv::drivers::quarncora {

// The converter takes the gain first, up to its 30 dB; the ICs only the excess.
struct GainSplit {
    double ud;
    double bf;
};
GainSplit splitGain(double gain_db);

// Attenuation words of the two IC stages for a beamformer gain: the common stage takes the
// gain first, the element stage the rest, each at most 10 steps.
struct BeamAttenuation {
    std::int64_t common;
    std::int64_t element;
};
BeamAttenuation beamAttenuation(double bf_gain_db);

// Firmware 1.0.0.3 moved the channel code behind the angles.
bool newBeamLayout(const VER& firmware);

// The argument text of "SETBEAM".
std::string setBeamText(bool new_layout, TMode tmode, BeamAttenuation att, std::int64_t theta,
                        std::int64_t phi, const Value& offset);

// The phase offset of the second chain for a synthesised polarisation; nullopt for a
// physical one.
std::optional<std::int64_t> synthesisOffset(std::int64_t polar);

// The refusal texts shared by the operations that take a polarisation or an RF mode; the
// argument appears as the caller passed it. `synthesised` lists the four synthesised
// polarisations too.
std::string polarisationRefusal(const Value& polar, bool synthesised);
std::string rfModeRefusal(const Value& rf_mode);
bool isPolarisation(std::int64_t polar, bool synthesised);
bool isTxOrRx(std::int64_t rf_mode);

// A chain argument: a _TMode member or its value; ValueError for any other number.
TMode tmodeArg(const Value& tmode);

// (theta, phi) of a "GET_BEAM_ANGLE" reply; ValueError for a reply of another shape.
std::pair<double, double> parseBeamAngle(const std::string& reply);

// One steering whose arguments all pass: a polarisation (physical or synthesised), TX or
// RX, a direction as azimuth/elevation (`az_el`) or theta/phi, and the total gain.
struct SteeringOrder {
    std::int64_t polar;
    std::int64_t rf_mode;
    bool az_el;
    double first;
    double second;
    double gain_db;
};
// The command lines such a steering sends, in order ("SET_UDIC_ATT ...", "SETBEAM ..."),
// each appended to `out` with a line feed; a caller steering many directions reuses `out`.
void appendSteeringLines(std::string& out, const SteeringOrder& order, bool new_layout);
std::vector<std::string> steeringLines(const SteeringOrder& order, bool new_layout);

}  // namespace orv::drivers::quarncora
