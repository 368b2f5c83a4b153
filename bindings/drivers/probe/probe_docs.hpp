/*
 * Holds the help texts for the probe classes and their operations, which the binding hands to
 * pybind11 as plain C strings. They also state the contract towards Python: an instrument's
 * refusal or a failed query comes back as a RetType, while an argument of the wrong type raises
 * TypeError.
 */
#pragma once

// What help() shows for orvcore.qexdev.DevProbe: the example family of the driver kit.
namespace orv::binding::docs::probe {

inline constexpr const char* probe =
    R"doc(A small instrument with a level, a text label and a counter.

Args:
    sn: Serial number.
    address: The instrument's address.
    devtype: Device type.
    connection: The link to the instrument.
    devinterface: DevInterface, or None. Default None.)doc";

// Names just the difference from Probe, because the operations that ProbeLite inherits keep
// Probe's own texts.
inline constexpr const char* probeLite = "A Probe without a label: setLabel is not supported.";

inline constexpr const char* setLevel = R"doc(Sets the level ("SET_LEVEL").

Args:
    level: The level, a number.
    apply_sending: False queues the line on a web connection. Default True.

Returns:
    RetType: OK without data; ERROR_CMD "Set level refused: ..." when the instrument refuses.

Raises:
    TypeError: level is not a number.)doc";

// The getters hand a failed query back unchanged, so a caller should check the result's code
// before using RetData as a value.
inline constexpr const char* getLevel = R"doc(Reads the level ("QUERY_LEVEL").

Returns:
    RetType: RetData is the level, a float. A failed query comes back unchanged.)doc";

inline constexpr const char* setLabel = R"doc(Sets the text label ("SET_LABEL").

Args:
    label: The label text.

Returns:
    RetType: OK without data; ERROR_CMD "Set label refused: ..." when the instrument refuses.

Raises:
    TypeError: label is not text.)doc";

inline constexpr const char* getLabel = R"doc(Reads the text label ("QUERY_LABEL").

Returns:
    RetType: RetData is the label text. A failed query comes back unchanged.)doc";

inline constexpr const char* getCount = R"doc(Reads the counter ("QUERY_COUNT").

Returns:
    RetType: RetData is the count, an integer. A failed query comes back unchanged.)doc";

}  // namespace orv::binding::docs::probe
