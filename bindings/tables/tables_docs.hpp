/*
 * Keeps the help texts of the table classes as string constants; nothing here runs, and a change
 * alters only what a Python user reads. The texts follow the tables in order: remote database,
 * calibration, antenna kits, delta frequency, beams. They are raw literals, so line breaks and
 * indentation reach the reader exactly as typed, and the constants are inline so that several
 * source files can include them. Most of the methods described report failure through a RetType
 * code and message, while the Raises sections name what arrives as an exception instead. No code
 * ties the quoted messages, defaults and limits to the behaviour they describe, so both have to be
 * changed together.
 */
#pragma once

// What help() shows for orvcore.qexdev.QEXTableManager (calibration, antenna-kit, beam and
// delta-frequency tables, the remote table database front) and orvcore.db.QEXDBQueryer.
namespace orv::binding::docs::tables {

// ---- Remote table database -------------------------------------------------------------

inline constexpr const char* dbQueryer = R"(HTTP client of one table of the remote table database.

The table URL is <base>/<table_name>/table/, and each command is posted to it with the
command's name after it (<base>/<table_name>/table/getData). The base is the environment
variable MONGO_DB_API_URL as it is when the client is made, taken unchanged (a trailing
slash on it gives "//" in the URL; an empty value counts as set); when it is unset, the
base is http://127.0.0.1:30007/api/db. The table URL, without credentials, is printed when
the client is made.

Args:
    table_name: The table's name (its text form is used).)";

inline constexpr const char* queryDB = R"(Posts a query to the table and returns the decoded reply.

Args:
    payload: The query, sent as JSON.
    queryCmd: The command after the table URL. Default "getData".

Returns:
    The reply body decoded from JSON as json.loads decodes bytes (UTF-8, UTF-16 or
    UTF-32, with or without a byte-order mark; normally a dict), or, on any failure, a
    text describing it. Never raises. The whole call, decoding included, ends within
    10 s: decoding looks at the clock as it goes and stops at the bound. A reply longer
    than 8 MiB is refused as it arrives.)";

// Unlike queryDB, this one raises, so a caller needs a try block here and a type check there. The
// two groups of exceptions separate the cause: OSError is about the connection or the reply,
// TypeError and ValueError are about the payload itself.
inline constexpr const char* uploadDB = R"(Posts data to the table's "setData".

Args:
    payload: The data, sent as JSON.

Raises:
    OSError: No connection, no reply within 10 s, or a reply longer than 8 MiB.
    TypeError, ValueError: A payload that cannot be sent as JSON.)";

// The code tells two situations apart: with ERROR_DB_SERVER no answer came, with ERROR_DB_FEEDBACK
// the server did answer and said no. Code that catches the error can pass on `ret` as it stands,
// since it already pairs the code with the message.
inline constexpr const char* dbError = R"(A failure of the remote table database.

Args:
    code: RetCode member: ERROR_DB_SERVER (no answer) or ERROR_DB_FEEDBACK (the server
        refused).
    msg: The message.

Attributes:
    ret: RetType(code, msg).)";

// ---- Calibration tables ------------------------------------------------------------------

inline constexpr const char* caliManager = R"(The calibration table of one beamformer unit.

Reads "<sn>_..._<freq>GHz.csv" tables from the files folder (or their JSON form), or in web
mode asks the remote table database. Gains are in dB, phases in degrees, frequencies in GHz.

Args:
    sn: The unit's serial number (text).
    freq: The operating frequency in GHz.
    rf_layout: Callable returning (boards, ICs per board, channels per IC).
    support_polar: True for a unit with more than one polarisation. Default False.
    is_web_mode: The unit is driven through a web host (tables come from the remote
        database). Default False.
    fetchCsvFromFile: In local mode, search the table files now. Default True.

Raises:
    Whatever ``rf_layout`` raises, or a failure when it does not return three values.)";

inline constexpr const char* caliSn = "The unit's serial number.";
inline constexpr const char* defaultDir = "The files folder the tables are read from (a Path).";
// This follows the last parse, not the frequency a caller has in mind, so it changes when another
// frequency is loaded.
inline constexpr const char* pathCali = "Path of the table file parsed last (text).";

// The three codes separate the causes: no file found, a file that cannot be read as a table, and a
// readable table that does not suit this unit. The last code, ERROR_BF_CALI_INCOMPLTE, covers a
// version that is too low, a wrong serial number and a wrong frequency, so only the message tells
// those three apart. A stream in `fileObject` takes the place of the file.
inline constexpr const char* parse = R"(Loads the calibration table of a frequency.

Args:
    freq: Frequency in GHz.
    fileObject: An open text stream holding a table to read instead of the file.
        Default None.
    exportToJson: Also write the table's JSON form next to it. Default False.

Returns:
    RetType: OK; ERROR_BF_CALI_PATH "Can not find file for Cali table";
    ERROR_BF_CALI_PARSE "cali file is broken" or "parse exception";
    ERROR_BF_CALI_INCOMPLTE with "Version of Cali table is too low, please upgrade it.",
    "Wrong SN!" or "Wrong Freq". In web mode: the remote front's result.)";

// There is no frequency argument: it works on the frequency that is current, so that has to be the
// wanted one before the call.
inline constexpr const char* parseRawJson = R"(Loads the JSON form of the current frequency's table.

Returns:
    RetType: OK, or ERROR_BF_CALI_PARSE "cali file error" when there is none.)";

// The code is OK whether or not a table exists, so the answer is in the data and testing the code
// alone says nothing. In web mode the True is fixed and does not show that the database holds a
// table.
inline constexpr const char* checkCaliTableLocation =
    R"(Tells whether the unit has a calibration table file.

Returns:
    RetType: OK with True or False (always True in web mode).)";

// The refresh flag concerns local mode, where the list comes from a file search. The two database
// failures belong to web mode, where the remote front is asked.
inline constexpr const char* getFrequencyList = R"(Lists the frequencies the unit has tables for.

Args:
    force_refresh: Search the files again (local mode). Default False.

Returns:
    RetType: OK with a list of frequencies in GHz, or the remote database's failure
    (ERROR_DB_SERVER, ERROR_DB_FEEDBACK).)";

// The version belongs to the loaded table, so a table has to be loaded first; otherwise
// ERROR_BF_CALI_INCOMPLTE is the answer.
inline constexpr const char* queryCaliTableVer = R"(Returns the loaded table's version.

Returns:
    RetType: OK with the version text; ERROR_BF_CALI_INCOMPLTE "Can not found any
    calibration table"; or the remote database's failure.)";

// The shape of the data depends on the argument and the unit: without a mode it is the whole dict,
// with a mode it is one [min, max] pair, and for a dual-polarisation unit it is one pair under
// each polarisation name. Code that indexes the result as a pair therefore works only for a
// single-polarisation unit with a mode given.
inline constexpr const char* getDR = R"(Returns the gain dynamic range of the table, in dB.

Args:
    rf_mode: RFMode or CellRFMode member, or its integer. Default None: every mode.

Returns:
    RetType: OK with the whole range dict (None), or [min, max] of the mode
    (per polarisation name for a dual-polarisation unit); or the remote database's
    failure.)";

// The range is per chain and takes no mode, unlike getDR, which is asked by mode.
inline constexpr const char* getCOMDR = R"(Returns the common-gain range of every chain, in dB.

Returns:
    RetType: OK with the table's "COMDR" list.)";

inline constexpr const char* getELEDR = R"(Returns the element-gain range of every chain, in dB.

Returns:
    RetType: OK with the table's "ELEDR" list.)";

// ---- Antenna kits ------------------------------------------------------------------------

inline constexpr const char* tesselManager = R"(The antenna-kit tables of one beamformer type.

Each kit ("tessel") is a "TESSEL_<name>.csv" file in the files folder: element spacing,
horizontal and vertical steering range (degrees) and TX/RX channel offsets. Custom kits
carry a time stamp in their name; official ones cannot be deleted.

Args:
    devtype: The device type the kits are for.
    total_ch: Number of channels a kit's offsets cover.
    path: Accepted and not used: kits live in the files folder. Default "files/".
    num_polar: Number of polarisations. Default 1.
    support_dev: Further device types whose kits fit. Default [].
    is_web_mode: Kits come from the web host's callback. Default False.)";

// Both failures carry ERROR_BF_NO_TESSEL; only the message tells whether the folder holds no kit
// table or none that is available for use.
inline constexpr const char* tesselParse =
    R"(Reads every kit file of the device type from the files folder.

Returns:
    RetType: OK; ERROR_BF_NO_TESSEL "'<folder>' does not exist any Tessel table" or
    "No available Tessel table here".)";

// In web mode the kits come from `callback`, whose data has to be a dict keyed by kit name,
// because those keys are what the list is made of.
inline constexpr const char* getTesselList = R"(Lists the names of the available kits.

Args:
    force_refresh: Read the kit files again. Default False.
    callback: The web host's ``callback(devtype, total_ch, support_dev) -> RetType`` whose
        RetData is {kit name: kit record}. Default None.

Returns:
    RetType: OK with a list of kit names, or ERROR_BF_NO_TESSEL.)";

// Two codes separate the mistakes: asking for the selected kit when none is selected gives
// ERROR_BF_TESSEL, while an unknown name gives ERROR_BF_NO_TESSEL.
inline constexpr const char* getTesselInfo = R"(Returns a kit record, or the whole kit table.

Args:
    kitName: The kit. Default None: the selected kit.
    local: Return the whole kit table. Default False.

Returns:
    RetType: OK with the record; ERROR_BF_TESSEL "Fail to getTesselInfo, please call
    selectTessel() first" or "getTesselInfo exception"; ERROR_BF_NO_TESSEL "There is NOT
    matched Tessel name: <kitName>".)";

// The name in the result can differ from `kitName`, because a custom kit, the default, is stamped
// with the time. Later calls have to use the returned name. Offsets need one integer for each
// channel, so a kit for 16 channels with one polarisation takes lists of 16; with several
// polarisations each name has its own list.
inline constexpr const char* setTesselInfo = R"(Adds or changes a kit and saves it.

Args:
    kitName: The kit's name (text).
    spacing: Element spacing [horizontal, vertical] (list).
    steeringH: Horizontal steering range [min, max] in degrees (list).
    steeringV: Vertical steering range [min, max] in degrees (list).
    offsetTx: TX channel offsets (one integer per channel, or per polarisation name a list).
    offsetRx: RX channel offsets, in the same form.
    custom: 1 (default): a custom kit, stamped with the time; 0: an official kit.
    callback: The web host's table callback. Default None.
    dev_type: Device type to record. Default None: the manager's.
    newKitName: Rename the kit. Default None.

Returns:
    RetType: OK with the name the kit now stands under, or ERROR_BF_TESSEL ("Tessel
    field checking failed", ...).

Raises:
    TypeError: ``kitName`` is not text, or a range or spacing is not a list.)";

// An unknown name gives ERROR_BF_TESSEL here but ERROR_BF_NO_TESSEL in getTesselInfo, so the two
// cannot share one test on the code. Passing False for `check` lifts the refusal of official kits.
inline constexpr const char* deleteTesselInfo = R"(Deletes a custom kit and its file.

Args:
    kitName: The kit.
    callback: The web host's table callback (called with func_name "deleteTesselInfo");
        its result is returned. Default None.
    check: Refuse official kits. Default True.

Returns:
    RetType: OK; ERROR_BF_TESSEL "<kitName> not exist in list" or "<kitName> must be
    customized Tessel for deletion".)";

// `context` replaces the stored record as the source of what is written, and `check` decides
// whether the fields are examined before that. With a callback, a failing result of the callback
// is handed on as the result of this call.
inline constexpr const char* saveTesselFile = R"(Writes a kit's file.

Args:
    kitName: The kit. Default None: the selected kit.
    callback: The web host's table callback (called with func_name "saveTesselFile").
        Default None.
    check: Check the kit's fields first. Default True.
    context: A kit record to write instead of the stored one. Default None.

Returns:
    RetType: OK; ERROR_BF_TESSEL ("Fail to save, please call selectTessel() first or
    assign tessel name", "<kitName> not exist in list", "exception"); or the callback's
    failing result.)";

// An earlier stamp is replaced and not added to, so stamping a name again does not make it grow.
// The result depends on the clock, so it has to be kept if the same name is needed later.
inline constexpr const char* computeTesselFullName =
    R"(Returns a custom kit's name stamped with the current time.

Args:
    kitName: The kit's name, with or without an earlier stamp.

Returns:
    str: The name with a fresh stamp.)";

// ---- Delta frequency ---------------------------------------------------------------------

inline constexpr const char* deltaManager = R"(The delta frequency of one up/down-converter box.

Read from "<sn>.csv" in the files folder: the smallest difference between LO and IF the
box's dual models need.

Args:
    sn: The unit's serial number.)";

// A missing file or missing information is a WARNING and not an ERROR, so a caller can go on
// without a delta frequency; ERROR is kept for a failure during parsing.
inline constexpr const char* deltaParse = R"(Reads the delta-frequency file.

Returns:
    RetType: OK; WARNING "Delta csv not exist, skip it" or "No delta freq info, skip it";
    ERROR "Exception while delta csv parsing".)";

// The 0 from before parse also comes with OK, so the code does not tell whether the file has been
// read.
inline constexpr const char* getUDDeltaFreq = R"(Returns the delta frequency read (0 before parse).

Returns:
    RetType: OK with the integer.)";

// ---- Beam tables -------------------------------------------------------------------------

inline constexpr const char* beamManager = R"(The beam table of one beamformer unit.

One file "Beam_Configuration_<sn>_<freq>GHz..." per unit, frequency and antenna kit in the
files folder; a missing file is
generated with default beams, an older document is upgraded. Each mode (TX, RX) holds
beams by id: a BEAM entry (gain in dB, theta and phi in degrees) or a CHANNEL entry (per
board common gain and per channel gain, switch and phase).

Args:
    sn: The unit's serial number.
    devtype: The device type.
    num_beam: Number of beams per mode.
    rf_layout: (boards, ICs per board, channels per IC), or a callable returning it.
    check_funcs: None, or (beam check, IC gain check): the driver's checks of a beam's
        gain and angles and of a board's channel gains, used when beams are edited.
    is_web_mode: Tables come from and go to the web host's callback. Default False.

Raises:
    A failure when ``rf_layout`` does not give three values.)";

// This number is also the highest valid beam id, since ids start at 1: with 16 beams, 1 and 16 are
// valid while 0 and 17 are not.
inline constexpr const char* getBeamIdStorage = R"(Returns the number of beams per mode.

Returns:
    RetType: OK with the integer.)";

inline constexpr const char* getBeamPattern = R"(Returns one beam of the loaded table.

Args:
    mode: RFMode member or its integer.
    beamId: The beam id, 1 to the number of beams.

Returns:
    RetType: OK with the beam entry (a beam never set answers its default CHANNEL entry) (beam_description, beam_type and beam_config or
    channel_config); ERROR_BF_BEAM "BeamTable is not ready" or "Invaid beam id: <id>".)";

// With None, `config` and `description` leave the present values alone, so either can be changed
// without the other. `save` is on by default, so a series of edits writes the file each time
// unless it is passed as False until the last one. ERROR_BF_BEAM_FILE points to the saving step,
// the other codes to the edit or its checks.
inline constexpr const char* setBeamPattern =
    R"(Changes one beam of the loaded table, checked against the unit's limits.

Args:
    mode: RFMode member or its integer.
    beamId: The beam id, 1 to the number of beams (int).
    beamType: BeamType member or its integer: BEAM or CHANNEL.
    config: BEAM: {"db": gain dB, "theta": deg, "phi": deg}. CHANNEL: {"board_<n>":
        {"common_db": dB, "channel_<m>": {"db": dB, "sw": on/off, "deg": degrees}}}.
        Default None: keep the entry's values.
    description: The beam's description (text). Default None: unchanged.
    save: Write the table file afterwards. Default True.

Returns:
    RetType: OK; ERROR_BF_BEAM ("BeamTable is not ready", "Invaid beam id: <id>",
    "BeamID_<id>: Checking channel config failed: ...", "SetBeamPattern exception") or
    the beam check's failure; ERROR_BF_BEAM_FILE when saving fails.

Raises:
    TypeError: ``beamId``, ``config`` or ``description`` of the wrong type.)";

// This comes before reading or editing beams, which otherwise answer "BeamTable is not ready". A
// table belongs to one frequency and one kit, so a change of either needs another load.
inline constexpr const char* load = R"(Loads (or generates) the beam table of a frequency and kit.

Args:
    freq: Frequency in GHz.
    tessel: The antenna kit's name. Default "".
    callback: The web host's table callback; its result is returned. Default None.

Returns:
    RetType: OK with the table document; ERROR_BF_BEAM "BeamTable loading exception";
    ERROR_BF_BEAM_FILE for a file that does not fit the unit.)";

// Passing `new_table` writes that table in place of the loaded one. With a callback, the
// callback's result is what the caller gets.
inline constexpr const char* saveToBeamTableFile = R"(Writes the whole beam table.

Args:
    callback: The web host's table callback (func_name "_saveToBeamTableFile"); its
        result is returned. Default None: write the file.
    new_table: A whole table to write instead of the loaded one. Default None.

Returns:
    RetType: OK, or ERROR_BF_BEAM_FILE "BeamFile saving exception".)";

// The result has the form setBatchBeamPattern takes, so an export can be edited and imported
// again. Without a callback the table has to be loaded already.
inline constexpr const char* getBatchBeamPattern = R"(Exports the beams of one or both modes.

Args:
    mode_filter: BTModeFilter (TX, RX, ALL) or its integer. Default ALL.
    callback: The web host's table callback; the table is loaded through it first.
        Default None.

Returns:
    RetType: OK with {"TX": {id: entry}, "RX": {...}}, or ERROR_BF_BEAM "BeamTable is not
    ready".)";

// The options are bits and can be combined. SAVE alone merges, so a batch holding only TX beam 3
// leaves the other beams as they were; SAVE|REPLACE_ALL replaces both modes instead. VALIDATE has
// to be asked for, and the first failure is the one returned.
inline constexpr const char* setBatchBeamPattern =
    R"(Imports a batch of beams: check, hand back, merge or replace, save.

Args:
    batch_config: {"TX"|"RX": {id: beam entry}} (dict), as getBatchBeamPattern gives.
    option: BTSetOption bits or their integer: VALIDATE checks every entry, GET hands the
        batch back, SAVE merges it and saves, SAVE|REPLACE_ALL replaces both modes.
    callback: The web host's table callback, or None.

Returns:
    RetType: OK (with the batch for GET) or the first failure: ERROR_BF_BEAM ("BeamTable is
    not ready", "Checking board_<n> gain list failed", ...), a check's failure.

Raises:
    TypeError: ``batch_config`` is not a dict.)";

}  // namespace orv::binding::docs::tables
