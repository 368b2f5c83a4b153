// The slot module's beam steering, attenuation and slot disabling: one command per call, for
// a set of slots; the module, not the driver, keeps what they set.
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/trillcell/trillcell_edition_ops.hpp"
#include "orv/drivers/trillcell/trillcell_editions.hpp"
#include "orv/drivers/trillcell/trillcell_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_append.hpp"

namespace orv::drivers::trillcell {

namespace {

void requireList(const Value& v, const char* name) {
    if (!v.isList()) throw TypeError(std::string(name) + " must be a list, not " + v.typeName());
}

// Any code but OK fails the command; the integer the module answers is not judged.
std::optional<RetType> commandFailure(const TrillCell& driver, const RetType& reply,
                                      const std::string& text) {
    if (reply.ok()) return std::nullopt;
    const std::string message = text + enumName(reply.code);
    driver.logger().error("{}", message);
    return RetType(RetCode::ERROR_CMD, message);
}

// Logs the message and returns it with the code. The control methods use it for arguments they
// turn down before any command is sent.
RetType refusal(const TrillCell& driver, RetCode code, const std::string& message) {
    driver.logger().error("{}", message);
    return RetType(code, message);
}

Value joined(const Value& fields) {
    std::string text;
    for (const Value& v : fields.items()) {
        // The comma goes in only once there is text before it, so the fields 5, 2 and -8 become
        // "5,2,-8".
        if (!text.empty()) text += ',';
        pysem::appendStr(text, v);
    }
    return Value(std::move(text));
}

}  // namespace

std::optional<RetType> TrillCellMarl::refuseStandby(const Value& mode) const {
    // The methods below call this right after converting the mode, so that what follows can count
    // on a mode other than STANDBY.
    if (mode != Value(CellRFMode::STANDBY)) return std::nullopt;
    return refusal(*this, RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY");
}

RetType TrillCellMarl::setBeamAngle(const Value& gain_att_step, const Value& theta,
                                    const Value& phi, const Value& mode, const Value& polar,
                                    const Value& slots) {
    requireList(slots, "slots");
    // The slots travel as one integer mask, which is the first of the two forms setBeamBase takes:
    // [1, 4] becomes 1 | 8 = 9.
    return setBeamBase(gain_att_step, theta, phi, mode, polar, Value(convertDictToList(slots)));
}

RetType TrillCellMarl::setFlexibleBeam(const Value& gain_att_step, const Value& theta,
                                       const Value& phi, const Value& mode, const Value& polar,
                                       const Value& beam_range) {
    // Only the list form is let through here; a bare mask raises TypeError, and the pairs inside
    // the list are left to setBeamBase to judge.
    requireList(beam_range, "beam_range");
    return setBeamBase(gain_att_step, theta, phi, mode, polar, beam_range);
}

RetType TrillCellMarl::setBeamBase(const Value& gain_att_step, const Value& theta, const Value& phi,
                                   const Value& mode, const Value& polar, const Value& beam_range) {
    const Value pol = polarisationOf(polar);
    // One command carries a single operation type, which names one polarisation, so steering both
    // takes two calls.
    if (pol == Value(POLARIZATION::DUAL)) {
        return refusal(*this, RetCode::ERROR_BF_BEAM, "Not allow dual setting");
    }
    const Value rf = cellRfModeOf(mode);
    if (auto refused = refuseStandby(rf)) return *refused;
    // Called for the exception alone; the returned reference is not needed. Checking here means
    // that a bad gain or angle is reported under its own name before the fields are laid out.
    edition::numberArg(gain_att_step, "gain_att_step");
    edition::numberArg(theta, "theta");
    edition::numberArg(phi, "phi");
    const std::optional<std::int64_t> opType = opTypeOf(rf, pol);
    // Without an operation type for the pair there is no command to build, and the error carries
    // the mode's name as its key.
    if (!opType) throw KeyError(pysem::strRepr(rf.asEnum().name()), Value(rf.asEnum().name()));
    const std::optional<Value> fields =
        slotBeamFields(gain_att_step, theta, phi, *opType, beam_range);
    // A beam_range that cannot be laid out is answered with an error code, unlike the wrong
    // argument types above, which throw.
    if (!fields) {
        return refusal(*this, RetCode::ERROR_CMD_PARAM,
                       "Invalid beam_range: " + pysem::str(beam_range));
    }
    // joined() turns any value into text, so this check is what keeps a non-number inside
    // beam_range out of the command. The gain and angles have passed already, which is why a
    // failure here can be put down to beam_range.
    for (const Value& v : fields->items()) edition::numberArg(v, "beam_range");
    RetType reply = invokeEntry("_setBeam", joined(*fields));
    // Stricter than commandFailure: the module must answer OK and also 0 for the beam to count as
    // set.
    if (auto failed = edition::replyFailure(*this, reply, " Set Beam: ", rf.asEnum().name(),
                                            RetCode::ERROR_BF_BEAM)) {
        return *failed;
    }
    return RetType();
}

RetType TrillCellMarl::setAmpAttenuation(const Value& mode, const Value& polar,
                                         const Value& att_com, const Value& att_ele,
                                         const Value& slots) {
    requireList(slots, "slots");
    const Value pol = polarisationOf(polar);
    const Value rf = cellRfModeOf(mode);
    if (auto refused = refuseStandby(rf)) return *refused;
    edition::numberArg(att_com, "att_com");
    edition::numberArg(att_ele, "att_ele");
    // The mode is looked up in ICMode by its name and the result is used without a test, so each
    // mode that gets past refuseStandby needs a member of the same name there.
    const std::int64_t icMode = *EnumTraits<ICMode>::type().valueOf(rf.asEnum().name());
    RetType reply = invokeEntry("_setAmpIC",
                                joined(ampAttenuationFields(convertDictToList(slots), icMode,
                                                            pol.asEnum().value, att_com, att_ele)));
    if (auto failed =
            commandFailure(*this, reply, "Set Amp att to device and return error code: ")) {
        return *failed;
    }
    return RetType();
}

RetType TrillCellMarl::setUdAttenuation(const Value& mode, const Value& polar,
                                        const Value& ud_att_step, const Value& slots) {
    requireList(slots, "slots");
    polarisationOf(polar);  // checked; neither command carries a polarisation
    const Value rf = cellRfModeOf(mode);
    if (auto refused = refuseStandby(rf)) return *refused;
    const bool tx = rf == Value(CellRFMode::TX);
    const bool fits =
        tx ? (ud_att_step.isList() || ud_att_step.isTuple()) && ud_att_step.items().size() == 2
           : ud_att_step.isInt() || ud_att_step.isFloat();
    if (!fits) {
        return refusal(
            *this, RetCode::ERROR_CMD_PARAM,
            "Invalid ud_att_step for " + rf.asEnum().name() + " mode: " + pysem::str(ud_att_step));
    }
    // The mask comes first and the steps follow. For slots [1, 2] the mask is 3, so TX steps 3 and
    // 5 are sent as "3,3,5", and an RX step of 4 as "3,4".
    ValueList fields{Value(convertDictToList(slots))};
    // Wrapping the RX step in a list lets one loop serve both modes. The conditional yields a
    // ValueList of its own, which the loop keeps alive until it ends.
    for (const Value& step : tx ? ud_att_step.items() : ValueList{ud_att_step}) {
        fields.push_back(edition::numberArg(step, "ud_att_step"));
    }
    RetType reply =
        invokeEntry(tx ? "_setUdicTXAtt" : "_setUdicRXAtt", joined(Value(std::move(fields))));
    if (auto failed =
            commandFailure(*this, reply, "Set UDIC att to device and return error code: ")) {
        return *failed;
    }
    return RetType();
}

RetType TrillCellMarl::disableSlot(const Value& disable, const Value& mode, const Value& polar,
                                   const Value& slots) {
    requireList(slots, "slots");
    const bool off = pysem::truthy(disable);
    const Value rf = cellRfModeOf(mode);
    if (auto refused = refuseStandby(rf)) return *refused;
    const Value pol = polarisationOf(polar);
    const std::optional<std::int64_t> opType = opTypeOf(rf, pol);
    // STANDBY has been turned away above, so a missing operation type is put down to the
    // polarisation and reported as a dual setting.
    if (!opType) return refusal(*this, RetCode::ERROR_BF_BEAM, "Not allow dual setting");
    RetType reply = invokeEntry(
        "_disableSlot", joined(Value(ValueList{Value(off ? "True" : "False"), Value(*opType),
                                               Value(convertDictToList(slots))})));
    if (auto failed = commandFailure(*this, reply, "Disable failed: ")) return *failed;
    return RetType();
}

}  // namespace orv::drivers::trillcell
