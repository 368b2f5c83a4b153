/*
 * Command table, slot initialisation, RF-mode query and calibration limits of the slot module.
 * Callers name slots as a list; convertDictToList folds it into the bit mask the commands carry,
 * and slotsOf turns a mask back into slot numbers. initDevCmd has to run before anything that goes
 * through invokeEntry with one of the names it registers. Bringing the module up goes from
 * instanceInit through initBF to setRFMode, with the slots that came up handed on from one to the
 * next. The last results stay in initList, rfModeList and caliTbl.
 */
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/trillcell/trillcell_edition_ops.hpp"
#include "orv/drivers/trillcell/trillcell_editions.hpp"
#include "orv/drivers/trillcell/trillcell_enums.hpp"
#include "orv/drivers/trillcell/trillcell_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_append.hpp"

namespace orv::drivers::trillcell {

namespace {

constexpr int kSlotCount = 4;

void requireSlotList(const Value& slots) {
    if (!slots.isList()) throw TypeError("slots must be a list, not " + slots.typeName());
}

// The slot numbers of a mask's low four bits, ascending.
Value slotsOf(std::int64_t mask) {
    ValueList slots;
    for (int bit = 0; bit < kSlotCount; ++bit) {
        // Bit 0 stands for slot 1, hence the +1: mask 5 has bits 0 and 2 set and gives [1, 3].
        // Bits from 4 upwards are ignored.
        if (mask & (std::int64_t{1} << bit)) slots.emplace_back(std::int64_t{bit + 1});
    }
    return Value(std::move(slots));
}

// The calibration limits of one slot: [-8, 0] dB per RF mode and polarisation.
Value slotLimits() {
    auto perPolarisation = [] {
        return Value(Dict{{"HORIZON", ValueList{-8, 0}}, {"VERTICAL", ValueList{-8, 0}}});
    };
    return Dict{{"TX", perPolarisation()}, {"RX", perPolarisation()}};
}

}  // namespace

void TrillCellMarl::initDevCmd() {
    TrillCell::initDevCmd();
    using R = RspType;
    // Each key is the name other methods pass to invokeEntry, so renaming one means changing its
    // callers too. The response type has to suit what the caller tests: initBF insists on an
    // integer from "_initBFRed", and setRelay compares a bool from "_queryExtTR".
    CommandTable& table = cmdList();
    table.set("_initBFRed", {"INIT", R::RSP_INT});
    table.set("_getCali", {"GET_CALI_TABLE", R::RSP_STRING});
    table.set("_setBeam", {"SETBEAM", R::RSP_INT});
    table.set("_disableSlot", {"DISable_SLOT", R::RSP_INT});
    table.set("_setPLOFreq", {"PLO_FREQ_CTRL", R::RSP_INT});
    table.set("_getLOStatus", {"GET_LO_STATUS", R::RSP_STRING});
    table.set("_getRefConfig", {"GET_REF_CONFIG", R::RSP_STRING});
    table.set("_setExtTR", {"Rel_TR", R::RSP_INT});
    table.set("_queryExtTR", {"QUERY_TR_Rel_STatus?", R::RSP_BOOL});
    table.set("_setAmpIC", {"AMP_IC_CTRL", R::RSP_INT});
    table.set("_setUdicTXAtt", {"TX_USER_ATT", R::RSP_INT});
    table.set("_setUdicRXAtt", {"RX_USER_ATT", R::RSP_INT});
}

Value TrillCellMarl::allSlots() { return Value(ValueList{1, 2, 3, 4}); }

std::int64_t TrillCellMarl::convertDictToList(const Value& slots) {
    requireSlotList(slots);
    const EnumType& type = EnumTraits<Slots>::type();
    std::int64_t mask = 0;
    constexpr std::string_view kPrefix = "SLOT_";
    std::string name(kPrefix);  // one text for every slot's member name
    for (const Value& slot : slots.items()) {
        // Cuts the text back to "SLOT_"; without this the second slot's number would be appended
        // to the first one's.
        name.resize(kPrefix.size());
        pysem::appendStr(name, slot);
        // The lookup goes by member name, so 3 becomes "SLOT_3" and adds 4, while 7 finds no
        // member and is skipped. The list [1, 3, 3] therefore gives 1 | 4 = 5.
        if (auto bit = type.valueOf(name)) mask |= *bit;
    }
    return mask;
}

RetType TrillCellMarl::initBF(const Value& slots) {
    const std::int64_t mask = convertDictToList(slots);
    RetType reply = invokeEntry("_initBFRed", Value(std::to_string(mask)));
    // Cleared before the reply is judged, so a failed call leaves an empty list and not the slots
    // of an earlier one.
    initList = Value(ValueList{});
    if (!reply.ok()) return reply;
    if (!reply.data.isInt()) {
        throw TypeError("INIT reply must be an integer, not " + reply.data.typeName());
    }
    // The reply's bits are requested slots that did not come up; a bit outside the request
    // names nothing this call initialised. The slot bits lie far below bit 62, so the
    // reply's remainder modulo 2**62 holds them for a reply of any size and sign.
    const std::int64_t failed = pysem::mod(reply.data, std::int64_t{1} << 62);
    // Slots asked for and not reported as failed: a request for [1, 2, 3] has mask 7, and a reply
    // of 2 leaves 7 & ~2 = 5, so slots 1 and 3 are up.
    initList = slotsOf(mask & ~failed);
    const std::size_t count = initList.items().size();
    // The count is compared with the list as the caller wrote it. An empty request matches at once
    // and returns OK with an empty list; a slot named twice makes the request longer than the
    // result, which leads to the warning below but still to OK.
    if (count == slots.items().size()) return RetType(RetCode::OK, std::nullopt, initList);
    if (count == 0) return RetType(RetCode::ERROR_INIT_OBJECT, "all slots init failed");
    logger().warning("Assign slots: {}, but only init slots: {}", pysem::str(slots),
                     pysem::str(initList));
    return RetType(RetCode::OK, std::nullopt, initList);
}

RetType TrillCellMarl::getInitStatus() const {
    return RetType(RetCode::OK, std::nullopt, initList);
}

RetType TrillCellMarl::instanceInit(const Value& /*is_custom_calibration*/) {
    // Initialisation needs a link that is already in the communicating state; otherwise nothing is
    // sent.
    if (!checkState(DevInitState::ST_COMM)) {
        return RetType(RetCode::ERROR_INIT_OBJECT,
                       "Current state:" + pysem::str(Value(DevInitState::ST_COMM)) +
                           " not ready, can't process init");
    }
    // Both by name, so a subclass's own slot initialisation and mode setting are the ones run.
    RetType init = hostReplaces("_initBF") ? callHost("_initBF") : initBF(allSlots());
    logger().info("initBF result: {}:{}", pysem::str(Value(init.code)), pysem::str(init.data));
    if (init.ok()) {
        const Value standby(CellRFMode::STANDBY);
        if (hostReplaces("setRFMode")) return callHost("setRFMode", {standby, init.data});
        // init.data is the list of slots that came up, so after a partial start the STANDBY
        // command leaves out the slots that failed.
        return setRFMode(standby, init.data);
    }
    logger().error("Init failed due to: {}", pysem::str(init.msgValue()));
    return init;
}

RetType TrillCellMarl::getRFMode() { return getRFMode(allSlots()); }

RetType TrillCellMarl::getRFMode(const Value& slots) {
    const std::int64_t mask = convertDictToList(slots);
    RetType reply = invokeEntry("_queryICMode", Value(std::to_string(mask)));
    if (!reply.ok()) return reply;
    if (!reply.data.isStr()) {
        throw TypeError("QUERY_TDD reply must be text, not " + reply.data.typeName());
    }
    logger().debug("Get ICMode: {}", reply.data.asStr());
    ValueList modes = slotModes(reply.data.asStr());
    // Stored before the emptiness check below: when the reply yields no modes, rfModeList is
    // already empty while rfMode keeps its former value.
    rfModeList = Value(modes);
    if (logger().enabled(log::DEBUG)) {
        logger().debug("Get CellRFMode enum : {}", pysem::str(rfModeList));
    }
    if (modes.empty()) throw IndexError("list index out of range");
    rfMode = modes.front();
    Dict bySlot;
    const ValueList& asked = slots.items();
    for (std::size_t i = 0; i < asked.size(); ++i) {
        // A slot for which the reply has no entry of its own gets the first mode. With [1, 2, 3]
        // asked and two modes returned, slot 3 is given the mode of slot 1.
        bySlot.set(Value(pysem::str(asked[i])), i < modes.size() ? modes[i] : modes.front());
    }
    return RetType(RetCode::OK, std::nullopt, Value(std::move(bySlot)));
}

RetType TrillCellMarl::getOperatingConfig(const Value& mode) {
    return edition::noOperatingConfig(mode);
}

RetType TrillCellMarl::getFrequencyList() const {
    return RetType(RetCode::OK, std::nullopt, supportedFreq);
}

RetType TrillCellMarl::setLOFreq(const Value& freq) { return edition::setLoFreq(*this, freq); }

RetType TrillCellMarl::setOperatingFreq(const Value& freq) {
    // Membership in the list is what counts, not a range: a frequency between two entries is
    // refused.
    for (const Value& supported : supportedFreq.items()) {
        if (supported == freq) return RetType();
    }
    RetType refused(RetCode::ERROR_FREQ_RANGE, "Freq: " + pysem::str(freq) +
                                                   " is invalid, available frequency range is " +
                                                   pysem::str(supportedFreq));
    logger().error("{}", *refused.msg);
    return refused;
}

RetType TrillCellMarl::getCaliTable(const Value& slots) {
    requireSlotList(slots);
    // This is a reference into caliTbl, so entries add up over calls: asking for slot 1 and later
    // for slot 2 returns a table holding both.
    Dict& table = caliTbl.asDict();
    table.set(Value("theta_max"), Value(std::int64_t{60}));
    caliTblL2 = slotLimits();
    // Keys are the slots' text, as in the result of getRFMode. Slots are not checked against the
    // four that exist, so whatever the list names gets an entry.
    for (const Value& slot : slots.items()) table.set(Value(pysem::str(slot)), caliTblL2);
    if (logger().enabled(log::DEBUG)) logger().debug("CaliTable: {}", pysem::str(caliTbl));
    return RetType(RetCode::OK, std::nullopt, caliTbl);
}

RetType TrillCellMarl::setFastParallelMode(const Value& toEnable) {
    return edition::setRelay(*this, toEnable);
}

RetType TrillCellMarl::getFastParallelMode() { return edition::getRelay(*this); }

void TrillCellMarl::walkFields(KeptWalk& walk) const {
    TrillCell::walkFields(walk);
    // A Value field added to this class must be listed here as well, or this walk will not visit
    // it.
    for (const Value* field : {&supportedFreq, &initList, &rfModeList, &caliTblL2, &caliTbl}) {
        walk.value(*field);
    }
}

}  // namespace orv::drivers::trillcell
