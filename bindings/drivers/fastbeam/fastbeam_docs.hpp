/*
 * Help texts for the fast-beam bindings, kept as string literals so that the pointers handed to
 * pybind11 stay valid for the whole run. The binding sources name most of them directly where a
 * method or property is defined. The two entry kinds share one binding template, so their four
 * class operations travel together as an EntryDocs. Enum texts, and those of the operations each
 * driver defines, sit in small name tables that lookup searches. Because the constants are inline,
 * several sources can include this header and still share one definition.
 */
#pragma once

#include <cstddef>
#include <string_view>

// What help() shows for fast beam steering: orvcore.qexdev.RapidSteerer, the tables of
// orvcore.qexdev.LobeTableKeeper and the entries of orvcore.qexdev.modules.lobe_shapes.
namespace orv::binding::docs::fastbeam {

// ---- RapidSteerer ------------------------------------------------------------------------

inline constexpr const char* rapidSteerer =
    R"doc(Fast beam steering for a driver, mixed in beside Device.

Gives the driver the fast-beam command set, the external-control switch (fast parallel mode),
its in-memory fast-beam tables and the pattern-memory writes. Setting an entry changes only
the tables in memory; syncFastBeamConfig writes them to the instrument. A driver must define
_create_beam_pattern_mgr and the five per-entry operations, or it cannot be instantiated.)doc";

inline constexpr const char* beamPatternMgr =
    R"doc(The driver's in-memory fast-beam tables (a LobeTableKeeper).

Made by _create_beam_pattern_mgr on first use and kept for the driver's life.)doc";

// The answer comes from the instrument and the flag from the last accepted switch command, so the
// two can differ. A reply of "0" gives False, "1" or "2" gives True, and a reply such as "on"
// raises ValueError.
inline constexpr const char* getFastParallelMode =
    R"doc(Reads whether the instrument is under external control ("ExtCtrl_EN?").

Leaves external_control_enabled as it is.

Returns:
    RetType: RetData True when the reply is a non-zero integer. A failed query comes back
    unchanged.

Raises:
    ValueError: The reply is not an integer.)doc";

// The flag moves only after the command succeeds, and the flag is what blocks steering. If it is
// False and switching on fails, it stays False and steering calls are still accepted.
inline constexpr const char* setFastParallelMode =
    R"doc(Switches external control (fast parallel mode) on or off ("ExtCtrl_EN").

While it is on, the driver refuses its steering operations with ERROR_METHOD_NOT_SUPPORT.

Args:
    toEnable: Truth value; zero, empty and None switch off.
    fbs_mode: FBSMode member or integer. Default FBSMode.FULL_GAIN_PHASE.

Returns:
    RetType: OK without data, and external_control_enabled follows toEnable; a failed command
    comes back unchanged and the flag keeps its value.

Raises:
    TypeError: fbs_mode has no integer value.)doc";

// The closing steps run whatever happened before them, and the result reported is the first
// failure, not the outcome of closing. Keep this text in step with syncFastBeamConfig, which
// describes the same frame around a body.
inline constexpr const char* eraseFastBeamConfig =
    R"doc(Erases the instrument's fast-beam pattern memory.

Sends: storing opened, erase, storing closed, apply to the BFICs.

Returns:
    RetType: OK without data, or the failed result of opening or erasing (the closing steps
    are sent all the same).)doc";

// Gain entries are found by RF mode and id together, so id 3 under TX and id 3 under RX are two
// entries. Phase entries need the id alone, which is why getFastBeamPattern takes no mode.
inline constexpr const char* getFastBeamGain =
    R"doc(One fast-beam gain entry from the in-memory tables; each driver defines it.

Args:
    rf_mode: RFMode member or its value.
    beam_id: Entry id.

Returns:
    RetType: RetData is the gain entry (in web mode its dict).

Raises:
    NotImplementedError: The driver does not define it.)doc";

inline constexpr const char* getFastBeamPattern =
    R"doc(One fast-beam phase entry from the in-memory tables; each driver defines it.

Args:
    beam_id: Entry id.

Returns:
    RetType: RetData is the phase entry (in web mode its dict).

Raises:
    NotImplementedError: The driver does not define it.)doc";

// This changes memory only, so a caller sees no effect at the instrument until syncFastBeamConfig
// has run. The same holds for the two phase setters below.
inline constexpr const char* setFastBeamGain =
    R"doc(Sets one fast-beam gain entry in memory; each driver defines it.

Args:
    rf_mode: RFMode member or its value.
    beam_id: Entry id.
    enable: Whether the entry is on.
    com_gain: Common gain in dB. Default 0.
    ele_gain: Element gain in dB. Default 0.

Returns:
    RetType: The table's result.

Raises:
    NotImplementedError: The driver does not define it.)doc";

// This setter and the azimuth/elevation one address the same phase entry. A QuarnCoraFBSPattern
// uses one direction at a time, as its mode tells, so for one id the later of the two calls
// decides which direction counts.
inline constexpr const char* setFastBeamPatternThetaPhi =
    R"doc(Sets one fast-beam phase entry in memory to a frequency and theta/phi; each driver defines it.

Args:
    beam_id: Entry id.
    rf_freq: RF frequency in kHz.
    theta: Theta in degrees.
    phi: Phi in degrees.

Returns:
    RetType: The table's result.

Raises:
    NotImplementedError: The driver does not define it.)doc";

inline constexpr const char* setFastBeamPatternAzEl =
    R"doc(Sets one fast-beam phase entry in memory to a frequency and azimuth/elevation; each driver defines it.

Args:
    beam_id: Entry id.
    rf_freq: RF frequency in kHz.
    azimuth: Azimuth in degrees.
    elevation: Elevation in degrees.

Returns:
    RetType: The table's result.

Raises:
    NotImplementedError: The driver does not define it.)doc";

// The erase comes first, so the memory holds nothing from an earlier upload when the body starts.
// A driver replaces only the body; opening, erasing, closing and applying stay around it, and a
// failed opening or erase is returned in place of a body result.
inline constexpr const char* syncFastBeamConfig =
    R"doc(Writes the fast-beam tables into the instrument's pattern memory.

This default only reboots the instrument between erase and close; a driver writes its tables
instead. Sends: storing opened, erase, the body, storing closed, apply to the BFICs.

Returns:
    RetType: The body's result, or the failed result of opening or erasing.)doc";

// ---- LobeTableKeeper ---------------------------------------------------------------------

inline constexpr const char* lobeTableKeeper =
    R"doc(In-memory fast-beam tables: phase (FBS) entries by id, gain (TDBS) entries by RF mode and id.

An entry is made with its defaults on first access; getters hand out the live entry, so a
change to it is the table's content. Nothing is sent to an instrument.

Args:
    max_fbs_beam_cnt: Number of FBS ids; valid ids are 0 <= id < count.
    max_tdbs_beam_cnt: Number of TDBS ids per RF mode.
    fbs_pattern: FBS entry class (a BasePattern subclass), or None for no FBS table.
        Default None.
    tdbs_pattern: TDBS entry class, or None for no TDBS table. Default None.
    is_web_mode: Web-mode flag, kept by its truth value. Default False.

Raises:
    TypeError: A count that is not a number, or an entry class that is not a BasePattern.)doc";

// Full from construction means 512 phase entries plus 2 modes times 64 gain entries, 640 in all,
// exist before the first getter call. The plain keeper instead makes an entry when it is first
// asked for.
inline constexpr const char* quarnCoraLobeTableKeeper =
    R"doc(The dual-polarisation beamformer's tables, full from construction.

512 phase ids (0~511) of QuarnCoraFBSPattern and, under RFMode.TX and RFMode.RX, 64 gain ids
(0~63) of QuarnCoraTDBSPattern.

Args:
    is_web_mode: Web-mode flag. Default False.)doc";

// With a count of 512, id 511 is the last valid one and 512 gives "Invalid FBS beam id: 512". A
// value of 3.7 is cut to 3 and returns entry 3. A bad id comes back as a result, while something
// that is no number raises.
inline constexpr const char* getFBSBeamPattern =
    R"doc(The live FBS entry of an id, made on first access.

Args:
    fbs_id: Entry id (a fraction is cut).

Returns:
    RetType: RetData is the entry. ERROR_BF_BEAM "FBS layout is not configured for this
    device" or "Invalid FBS beam id: <n>".

Raises:
    TypeError: fbs_id is not a number.)doc";

// The entry object stays the same, so code that fetched it earlier through the getter sees the new
// values. deserializeFBS differs here: it puts another object in the table.
inline constexpr const char* setFBSBeamPattern = R"doc(Updates an FBS entry in place.

Args:
    fbs_id: Entry id.
    **element_kwargs: The entry's fields to change (freq, theta_phi_deg or az_el_deg for a
        QuarnCoraFBSPattern), handed to its update_element.

Returns:
    RetType: OK without data. The getter's refusal; ERROR_BF_BEAM with the entry's message
    when it refuses a value.

Raises:
    TypeError: An unknown field name or a value of the wrong kind.)doc";

// The two refusals carry different codes: a keeper without a gain table answers ERROR_BF_BEAM, a
// bad id ERROR_BF_GAIN. A caller that tests the code has to expect both.
inline constexpr const char* getTDBSBeamPattern =
    R"doc(The live TDBS entry of an RF mode and id, made on first access.

Args:
    mode: RFMode member or its value.
    tdbs_id: Entry id (a fraction is cut).

Returns:
    RetType: RetData is the entry. ERROR_BF_BEAM "TDBS layout is not configured for this
    device"; ERROR_BF_GAIN "Invalid TDBS beam id: <n>".

Raises:
    TypeError: tdbs_id is not a number.
    ValueError: An integer mode that no RFMode member has.)doc";

// A refused call can still change the entry. With enable=True, com_gain_db=2 and ele_gain_db=9,
// the first two are assigned before 9 is refused, so the entry ends up on with a common gain of
// 2.0 and its old element gain.
inline constexpr const char* setTDBSBeamPattern = R"doc(Updates a TDBS entry in place.

Args:
    mode: RFMode member or its value.
    tdbs_id: Entry id.
    **element_kwargs: The entry's fields to change (enable, com_gain_db, ele_gain_db for a
        QuarnCoraTDBSPattern), handed to its update_element.

Returns:
    RetType: OK without data. The getter's refusal; ERROR_BF_GAIN with the entry's message
    when it refuses a value (fields assigned before the refusal keep their new values).

Raises:
    TypeError: An unknown field name or a value of the wrong kind.)doc";

// The record is a new dict, so editing it leaves the table alone, unlike editing the entry the
// getter returns.
inline constexpr const char* serializeFBS = R"doc(An FBS entry as a dict record.

Args:
    fbs_id: Entry id.

Returns:
    RetType: RetData is the entry's serialize() dict; the getter's refusal otherwise.)doc";

// The rebuilt entry takes the place of the old one. A caller still holding the old object no
// longer reads or changes what the table holds, and has to fetch the entry again.
inline constexpr const char* deserializeFBS =
    R"doc(Replaces an FBS entry by one rebuilt from a dict record.

The id is not tested against the count.

Args:
    fbs_id: Entry id.
    data: A dict in the form the entry class's from_dict reads.

Returns:
    RetType: OK without data. ERROR_BF_PHASE "FBS layout is not configured for this device"
    or "Failed to deserialize beam: <reason>"; the table is then unchanged.

Raises:
    TypeError: data is not a dict.)doc";

inline constexpr const char* serializeTDBS = R"doc(A TDBS entry as a dict record.

Args:
    mode: RFMode member or its value.
    tdbs_id: Entry id.

Returns:
    RetType: RetData is the entry's serialize() dict; the getter's refusal otherwise.)doc";

// A keeper without a gain table answers ERROR_BF_GAIN here, whereas getTDBSBeamPattern answers
// ERROR_BF_BEAM with the same message. The mode is used as the key without being turned into a
// member first.
inline constexpr const char* deserializeTDBS =
    R"doc(Replaces a TDBS entry by one rebuilt from a dict record.

The id is not tested against the count.

Args:
    mode: RF mode, taken as given.
    tdbs_id: Entry id.
    data: A dict in the form the entry class's from_dict reads.

Returns:
    RetType: OK without data. ERROR_BF_GAIN "TDBS layout is not configured for this device"
    or "Failed to deserialize beam: <reason>"; the table is then unchanged.

Raises:
    TypeError: data is not a dict.)doc";

// ---- Entries -----------------------------------------------------------------------------

inline constexpr const char* basePattern =
    R"doc(One fast-beam entry: the interface the tables make, update and serialise entries through.

Subclass it and define update_element, serialize, from_dict and create to make an entry kind.)doc";
// The four texts from here to create belong to the base class, whose own operations only raise.
// The texts that describe working behaviour are the fbs and tdbs ones further down.
inline constexpr const char* updateElement = R"doc(Changes fields of the entry.

Raises:
    NotImplementedError: On the base itself.)doc";
inline constexpr const char* serialize = R"doc(The entry as a new dict record.

Raises:
    NotImplementedError: On the base itself.)doc";
inline constexpr const char* fromDict = R"doc(A new entry rebuilt from a dict record.

Args:
    data: The record.

Raises:
    TypeError: data is not a dict.
    NotImplementedError: On the base itself.)doc";
inline constexpr const char* create = R"doc(The default entry of an id.

Args:
    beam_id: Entry id (a fraction is cut).

Raises:
    TypeError: beam_id is not a number.
    NotImplementedError: On the base itself.)doc";
inline constexpr const char* validate = "Always True; kept for entry kinds that check more.";

// The mode says which angle field counts, and writing it is not range-checked. The update_element
// method sets the direction and the mode together, which keeps the two in agreement.
inline constexpr const char* fbsPattern =
    R"doc(One fast-beam phase entry: an RF frequency and one direction.

Every field write but config_id and mode is range-checked.

Args:
    config_id: Entry id (the tables use 0~511).
    mode: BeamMode: which angle field is in use.
    freq: RF frequency in kHz, 26000000~29000000.
    theta_phi_deg: ThetaPhiAngle, theta 0~90 and phi 0~360 degrees, or None. Default None.
    az_el_deg: AzElAngle, azimuth -60~60 and elevation -30~30 degrees, or None.
        Default None.

Raises:
    ValueError: A value out of range ("Frequency must be ...", "Theta must be ...", ...).
    TypeError: A value that cannot be compared with its bounds.)doc";
// A phase update is all or nothing, unlike a gain update. With freq=27000000 and a theta of 95 the
// angle is refused and the entry keeps its old frequency as well.
inline constexpr const char* fbsUpdate =
    R"doc(Sets the frequency and one direction, and the mode to match.

Nothing changes when a value is refused. Given both angles, theta_phi_deg wins.

Args:
    freq: RF frequency in kHz, 26000000~29000000; stored as a float. Required.
    theta_phi_deg: ThetaPhiAngle, or None. Default None.
    az_el_deg: AzElAngle, or None. Default None.

Raises:
    ValueError: A value out of range.
    TypeError: A missing or non-numeric freq, or an unknown name.)doc";
// The mode decides the keys: a reader finds theta and phi, or az and el, but not both pairs.
inline constexpr const char* fbsSerialize =
    R"doc(The entry as {"config_id", "freq", "theta", "phi"} or, in AZ_EL mode, {"config_id", "freq", "az", "el"}.)doc";
inline constexpr const char* fbsFromDict = R"doc(A phase entry from a dict.

Args:
    data: "config_id" (required), "freq" (default 0.0), "theta_phi_deg" (an angle record;
        its presence selects THETA_PHI, default ThetaPhiAngle(0, 0)), "az_el_deg" (default
        None).

Raises:
    TypeError: data is not a dict.
    KeyError: No "config_id".
    ValueError: A value out of range.)doc";
// The default frequency of 28000000 lies inside the allowed 26000000~29000000 and both angles lie
// on their lower bound, so a fresh entry passes the range checks of its own fields.
inline constexpr const char* fbsCreate =
    R"doc(The default phase entry of an id: THETA_PHI, 28000000.0 kHz, theta 0, phi 0.

Args:
    config_id: Entry id (a fraction is cut).

Raises:
    TypeError: config_id is not a number.)doc";
inline constexpr const char* fbsConfigId = "Entry id.";
inline constexpr const char* fbsMode = "BeamMode: which angle field is in use.";
inline constexpr const char* fbsFreq = "RF frequency in kHz, 26000000~29000000.";
inline constexpr const char* fbsThetaPhi =
    "Direction as ThetaPhiAngle (theta 0~90, phi 0~360 degrees), or None.";
inline constexpr const char* fbsAzEl =
    "Direction as AzElAngle (azimuth -60~60, elevation -30~30 degrees), or None.";

inline constexpr const char* tdbsPattern = R"doc(One fast-beam gain entry of one RF mode.

Both gains are range-checked on every write.

Args:
    config_id: Entry id (the tables use 0~63 per RF mode).
    com_gain_db: Common gain in dB, 0~5. Default 0.
    enable: Whether the entry is on. Default True.
    ele_gain_db: Element gain in dB, 0~5. Default 0.

Raises:
    ValueError: A gain out of range ("Com gain must be ...", "Element gain must be ...").)doc";
// The two gains are stored differently: a common gain of 3.9 stays 3.9, while an element gain of
// 3.9 becomes 3. None means "leave as it is", so it cannot be used to reset a field.
inline constexpr const char* tdbsUpdate =
    R"doc(Changes the given fields, in the order enable, com_gain_db, ele_gain_db.

A refusal stops the sequence; fields assigned before it keep their new values.

Args:
    enable: A bool, or None to keep. Default None.
    com_gain_db: Common gain in dB, 0~5, stored as a float. Default None.
    ele_gain_db: Element gain in dB, 0~5, cut to an integer. Default None.

Raises:
    ValueError: A gain out of range.
    TypeError: A value of the wrong kind or an unknown name.)doc";
inline constexpr const char* tdbsSerialize =
    R"doc(The entry as {"config_id", "enable", "ele_gain_db", "com_gain_db"}.)doc";
// The defaults differ by the way an entry is made. A record without "ele_gain_db" gives 5 dB,
// while the constructor and create both give 0 dB.
inline constexpr const char* tdbsFromDict = R"doc(A gain entry from a dict.

Args:
    data: "config_id" (required), "enable" (default True), "ele_gain_db" (default 5),
        "com_gain_db" (default 0.0).

Raises:
    TypeError: data is not a dict.
    KeyError: No "config_id".
    ValueError: A gain out of range.)doc";
// An entry from create starts off, although the constructor and from_dict default to on. An entry
// the table makes on first access is therefore inactive until it is enabled.
inline constexpr const char* tdbsCreate =
    R"doc(The default gain entry of an id: off, common gain 0.0 dB, element gain 0 dB.

Args:
    config_id: Entry id (a fraction is cut).

Raises:
    TypeError: config_id is not a number.)doc";
inline constexpr const char* tdbsConfigId = "Entry id.";
inline constexpr const char* tdbsComGain = "Common gain in dB, 0~5.";
inline constexpr const char* tdbsEnable = "Whether the entry is on.";
inline constexpr const char* tdbsEleGain = "Element gain in dB, 0~5.";

// The class operations of one entry kind.
struct EntryDocs {
    // The order of these four fields matters: fbsEntry and tdbsEntry fill them by position. All
    // have the same type, so two swapped texts would compile and show up only as wrong help().
    const char* update;
    const char* serialize;
    const char* fromDict;
    const char* create;
};
// Only the pointers are copied, so the texts they name have to be declared above this line.
inline constexpr EntryDocs fbsEntry{fbsUpdate, fbsSerialize, fbsFromDict, fbsCreate};
inline constexpr EntryDocs tdbsEntry{tdbsUpdate, tdbsSerialize, tdbsFromDict, tdbsCreate};

// ---- Tables by name ----------------------------------------------------------------------

struct NamedDoc {
    // A view, so that names are compared by their characters and not by the address of a literal.
    std::string_view name;
    const char* doc;
};

// The array is taken by reference, which lets the compiler deduce N; a table can grow without a
// count kept beside it. The search is linear and the first match wins, so a second row with the
// same name would never be returned.
template <std::size_t N>
const char* lookup(const NamedDoc (&table)[N], std::string_view name) {
    for (const NamedDoc& entry : table) {
        if (entry.name == name) return entry.doc;
    }
    // Null means that no row has the name. Matching is exact: "BeamMode" finds its text in
    // enumDocs, "beamMode" does not.
    return nullptr;
}

// The operations every driver defines, as RapidSteerer declares them.
inline constexpr NamedDoc abstractDocs[] = {
    {"getFastBeamGain", getFastBeamGain},
    {"getFastBeamPattern", getFastBeamPattern},
    {"setFastBeamGain", setFastBeamGain},
    {"setFastBeamPatternThetaPhi", setFastBeamPatternThetaPhi},
    {"setFastBeamPatternAzEl", setFastBeamPatternAzEl},
};

// The names have to equal the registered enum type's own name, because registerLobeShapes looks
// them up with it. A renamed enum would lose its text without any compile error.
inline constexpr NamedDoc enumDocs[] = {
    {"BeamMode",
     "Which angle field of a phase entry is in use: THETA_PHI (\"theta_phi_deg\") or AZ_EL "
     "(\"az_el_deg\")."},
    {"StartEndEnum",
     "Place of a store command within an upload: OTHER (0), START (1, the first), END (2, the "
     "last), START_END (3)."},
};

}  // namespace orv::binding::docs::fastbeam
