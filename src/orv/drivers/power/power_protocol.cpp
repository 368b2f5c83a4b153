#include "orv/drivers/power/power_protocol.hpp"

#include "orv/drivers/power/power_commands.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::drivers::power {

namespace {

constexpr std::int64_t kNoCalibration = -1000;
constexpr std::int64_t kMillivoltsPerVolt = 1000;

// A boolean is no reading, although Python would compare it equal to 0 or 1.
bool isReading(const Value& data) { return data.isInt() || data.isFloat(); }

}  // namespace

std::string commandLine(const Value& cmd_id, const Value& data) {
    Dict line{{Value("CmdId"), cmd_id}, {Value("Data"), Value::list({data})}};
    return pysem::strip(json::dumps(Value(std::move(line))));
}

bool initAccepted(const RetType& reply) { return reply.ok() || reply.data == Value(0); }

RetType readingResult(RetType reply, const Value& cmd_id) {
    if (!reply.ok()) return reply;
    if (!isReading(reply.data)) {
        return RetType(RetCode::ERROR_SEND_CMD, std::string("PD reply carries no reading"));
    }
    if (cmd_id == Value(std::int64_t{kVoltage}) && reply.data == Value(0)) {
        return RetType(RetCode::ERROR_PD_SOURCE, std::string("Please connect the signal source"));
    }
    if (cmd_id == Value(std::int64_t{kPower}) && reply.data == Value(kNoCalibration)) {
        return RetType(RetCode::ERROR_PD_CALI, std::string("Please calibrate PD"));
    }
    return reply;
}

Value toMillivolts(const Value& volts) {
    if (volts.isFloat()) return Value(volts.asFloat() * 1000);
    std::int64_t millivolts = 0;
    if (!volts.isBigInt() &&
        !__builtin_mul_overflow(volts.asInt(), kMillivoltsPerVolt, &millivolts)) {
        return Value(millivolts);
    }
    // The host's int grows: a product past int64 stays exact. The reading is not 0 here (0
    // cannot overflow), so three more zeros are its product with 1000.
    return Value::integer(pyops::intDecimal(volts) + "000");
}

}  // namespace orv::drivers::power
