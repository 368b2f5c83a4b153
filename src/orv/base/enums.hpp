#pragma once

#include <cstdint>

#include "orv/pysem/enum_type.hpp"

// The shared enumerations of orvcore.QEXPublic, declared once. RetCode integers are fixed
// for good: they travel in JSON results and in the instruments' replies, and the simulators
// read them from the package.
namespace orv {

#define ORV_RETCODE(X)              \
    X(OK, 0)                        \
    X(WARNING, 1)                   \
    X(WARNING_HARMONIC, 2)          \
    X(WARNING_BF_PDET_HIGH, 3)      \
    X(WARNING_BF_PDET_LOW, 4)       \
    X(WARNING_BF_PDET_UNKNOWN, 5)   \
    X(ERROR, 6)                     \
    X(ERROR_BF_BEAM, 7)             \
    X(ERROR_BF_BEAM_FILE, 8)        \
    X(ERROR_BF_CALI_INCOMPLTE, 9)   \
    X(ERROR_BF_CALI_PARSE, 10)      \
    X(ERROR_BF_CALI_PATH, 11)       \
    X(ERROR_BF_GAIN, 12)            \
    X(ERROR_BF_NO_TESSEL, 13)       \
    X(ERROR_BF_PHASE, 14)           \
    X(ERROR_BF_RFMODE, 15)          \
    X(ERROR_BF_STATE, 16)           \
    X(ERROR_BF_TC, 17)              \
    X(ERROR_BF_TESSEL, 18)          \
    X(ERROR_CMD, 19)                \
    X(ERROR_CMD_PARAM, 20)          \
    X(ERROR_COMM_INIT, 21)          \
    X(ERROR_COMM_NOT_INIT, 22)      \
    X(ERROR_COMPORT, 23)            \
    X(ERROR_DB_FEEDBACK, 24)        \
    X(ERROR_DB_SERVER, 25)          \
    X(ERROR_DEV_NOT_INIT, 26)       \
    X(ERROR_DFU_HEADER, 27)         \
    X(ERROR_DFU_TRANSMIT, 28)       \
    X(ERROR_DFU_TYPE, 29)           \
    X(ERROR_DISCONNECT, 30)         \
    X(ERROR_EXPORT_LOG, 31)         \
    X(ERROR_FREQ_EQUATION, 32)      \
    X(ERROR_FREQ_RANGE, 33)         \
    X(ERROR_FW_NOT_SUPPORT, 34)     \
    X(ERROR_GET_SN, 35)             \
    X(ERROR_INIT_OBJECT, 36)        \
    X(ERROR_INVALID_PARAMETER, 37)  \
    X(ERROR_METHOD_NOT_FOUND, 38)   \
    X(ERROR_METHOD_NOT_SUPPORT, 39) \
    X(ERROR_NOT_SUPPORT, 40)        \
    X(ERROR_PD_CALI, 41)            \
    X(ERROR_PD_SOURCE, 42)          \
    X(ERROR_PLO_CRC, 43)            \
    X(ERROR_PLO_UNLOCK, 44)         \
    X(ERROR_REF_CHANGE, 45)         \
    X(ERROR_RIS_MODULE, 46)         \
    X(ERROR_SCAN, 47)               \
    X(ERROR_SEND_CMD, 48)           \
    X(ERROR_SEND_CMD_TIMEOUT, 49)   \
    X(ERROR_SOCKET, 50)             \
    X(ERROR_UD_FREQ, 51)            \
    X(ERROR_UD_STATE, 52)           \
    X(ERROR_USB, 53)
ORV_DECLARE_ENUM(RetCode, Enum, "orvcore.QEXPublic", ORV_RETCODE)

#define ORV_DEV_INTERFACE(X) X(LAN, 1) X(COMPORT, 2) X(USB, 4)
ORV_DECLARE_ENUM(DevInterface, Flag, "orvcore.QEXPublic", ORV_DEV_INTERFACE)

#define ORV_SCAN_FILTER(X) X(ALL, 0) X(NONE, 1) X(NORMAL, 2) X(DFU, 3)
ORV_DECLARE_ENUM(ScanFilter, Enum, "orvcore.QEXPublic", ORV_SCAN_FILTER)

#define ORV_RF_MODE(X) X(TX, 0) X(RX, 1)
ORV_DECLARE_ENUM(RFMode, Enum, "orvcore.QEXPublic", ORV_RF_MODE)

#define ORV_CELL_RF_MODE(X) X(TX, 0) X(RX, 1) X(STANDBY, -1)
ORV_DECLARE_ENUM(CellRFMode, IntEnum, "orvcore.QEXPublic", ORV_CELL_RF_MODE)

// A flag set: DUAL holds both single polarisations, tested with `in`; value - 1 is the A/B
// field the instruments take. str() gives "horizon"/"vertical", the keys of detector results.
#define ORV_POLARIZATION(X) X(HORIZON, 1) X(VERTICAL, 2) X(DUAL, 3)
ORV_DECLARE_ENUM_AS(POLARIZATION, "POLARIZATION", Flag, "orvcore.QEXPublic", ORV_POLARIZATION,
                    LowerName)

#define ORV_POLARIZATION_TYPE(X) \
    X(POL_1, 0) X(POL_2, 1) X(POL_H, 2) X(POL_V, 3) X(POL_RC, 4) X(POL_LC, 5)
ORV_DECLARE_ENUM(POLARIZATION_TYPE, IntEnum, "orvcore.QEXPublic", ORV_POLARIZATION_TYPE)

// Values are the delta phase in degrees sent to the instrument.
#define ORV_POLAR_SYNTHESIS(X) \
    X(FORWARD, 0) X(BACKWARD, 180) X(RIGHT_HAND_CIRCULAR, 90) X(LEFT_HAND_CIRCULAR, 270)
ORV_DECLARE_ENUM(POLAR_SYNTHESIS, IntEnum, "orvcore.QEXPublic", ORV_POLAR_SYNTHESIS)

#define ORV_BEAM_TYPE(X) X(BEAM, 0) X(CHANNEL, 1)
ORV_DECLARE_ENUM(BeamType, Enum, "orvcore.QEXPublic", ORV_BEAM_TYPE)

#define ORV_DUT_SYSTEM_STATE(X) X(NORMAL, 0) X(SYS_ERROR, 1)
ORV_DECLARE_ENUM(DUT_SYSTEM_STATE, Enum, "orvcore.QEXPublic", ORV_DUT_SYSTEM_STATE)

#define ORV_UD_PLO(X) X(LOCK, 0) X(UNLOCK, -1)
ORV_DECLARE_ENUM(UD_PLO, Enum, "orvcore.QEXPublic", ORV_UD_PLO)

#define ORV_UD_REF(X) X(INTERNAL, 0) X(EXTERNAL, 1) X(UNLOCK, -1)
ORV_DECLARE_ENUM(UD_REF, Enum, "orvcore.QEXPublic", ORV_UD_REF)

#define ORV_UD_FREQ(X) X(IFFreq, 0) X(UDFreq, 1) X(RFFreq, 2)
ORV_DECLARE_ENUM(UDFreq, Enum, "orvcore.QEXPublic", ORV_UD_FREQ)

// Exactly ten members, NO_SET last: the box's state string is read position by position.
// clang-format off
#define ORV_UD_STATE(X)                                                                  \
    X(PLO_LOCK, 0) X(CH1, 1) X(CH2, 2) X(OUT_10M, 3) X(OUT_100M, 4) X(SOURCE_100M, 5)   \
    X(LED_100M, 6) X(PWR_5V, 7) X(PWR_9V, 8) X(NO_SET, 255)
// clang-format on
ORV_DECLARE_ENUM(UDState, Enum, "orvcore.QEXPublic", ORV_UD_STATE)

#define ORV_RVM_STATE(X) X(ALL, 7) X(SYSTEM, 1) X(PLO_LOCK, 2) X(REF_LOCK, 4)
ORV_DECLARE_ENUM(RVMState, Flag, "orvcore.QEXPublic", ORV_RVM_STATE)

// The converter reports a system error as -1 once its status word is decoded.
#define ORV_RVM_SYS(X) X(NORMAL, 0) X(ERROR, -1)
ORV_DECLARE_ENUM(RVM_SYS, Enum, "orvcore.QEXPublic", ORV_RVM_SYS)

#define ORV_IP_MODE(X) X(DHCP, 0) X(STATIC, 1)
ORV_DECLARE_ENUM(IPMode, IntEnum, "orvcore.QEXPublic", ORV_IP_MODE)

#define ORV_FBS_MODE(X) X(FULL_GAIN_PHASE, 0)
ORV_DECLARE_ENUM(FBSMode, IntEnum, "orvcore.QEXPublic", ORV_FBS_MODE)

// Reply types of a link: how the caller wants the device's reply in RetData.
#define ORV_RSP_TYPE(X) X(RSP_NONE, 0) X(RSP_STRING, 1) X(RSP_INT, 2) X(RSP_BOOL, 3) X(RSP_LIST, 4)
ORV_DECLARE_ENUM_AS(RspType, "_RspType", Enum, "orvcore.QEXUtils", ORV_RSP_TYPE, Default)

#define ORV_SCAN_MODE(X) X(SCAN_NORMAL, 0) X(SCAN_FAST, 1) X(SCAN_COMM_SKIP, 2)
ORV_DECLARE_ENUM(ScanMode, Enum, "orvcore.QEXUtils", ORV_SCAN_MODE)

// Fields of the operating-status record; str() gives the record's keys ("pdet", ...).
#define ORV_CLC_STAT(X) X(PRODUCT_ID, 0) X(PRODUCT_VER, 1) X(PDET, 2) X(TEMPERATURE, 3) X(POWER, 4)
ORV_DECLARE_ENUM_AS(CLC_STAT, "_CLC_STAT", Enum, "orvcore.QEXCommService", ORV_CLC_STAT, LowerName)

// Device types of the driver registry (orvcore.qexdev.device). No member is 0, so every
// member counts as true. The power detector's value is negative: "," followed by its text
// can then never begin another field of a scan line (addresses, USB locations and the other
// types are all non-negative numbers or names).
#define ORV_QEX_DEV_TYPE(X)     \
    X(DEV_TAVEL_28A, 1)         \
    X(DEV_TAVEL_26A, 2)         \
    X(DEV_TAVEL_39A, 3)         \
    X(DEV_QUARN_BRIO_28A, 4)    \
    X(DEV_QUARN_BRIO_28A_VT, 5) \
    X(DEV_QUARN_BRIO_26A, 6)    \
    X(DEV_QUARN_BRIO_39A, 7)    \
    X(DEV_QUARN_ALTO_28A, 8)    \
    X(DEV_QUARN_ALTO_28A_VT, 9) \
    X(DEV_QUARN_ALTO_26A, 10)   \
    X(DEV_QUARN_ALTO_39A, 11)   \
    X(DEV_TRILLCELL, 12)        \
    X(DEV_TRILLCELL_EVB, 13)    \
    X(DEV_TRILLCELL_ORBIT, 14)  \
    X(DEV_TRILLCELL_MARL, 15)   \
    X(DEV_QUARNCORA, 16)        \
    X(DEV_RIS_CONTROLLER, 17)   \
    X(DEV_RIS_RDTOOL, 18)       \
    X(DEV_UD_00E, 19)           \
    X(DEV_UD_00F, 20)           \
    X(DEV_RVM_USB, 23)          \
    X(DEV_PD_COMPORT, -2)
ORV_DECLARE_ENUM(QEXDevType, IntEnum, "orvcore.qexdev.device", ORV_QEX_DEV_TYPE)

// Initialisation stages of a driver, in the order a driver passes them.
#define ORV_DEV_INIT_STATE(X) \
    X(ST_COMM, 0) X(ST_DEV_INIT, 1) X(ST_CALI_TABLE, 2) X(ST_TESSEL_TABLE, 3) X(ST_INIT_OK, 4)
ORV_DECLARE_ENUM(DevInitState, Enum, "orvcore.qexdev.device", ORV_DEV_INIT_STATE)

}  // namespace orv
