/*
 * Reads the temperature ADC of the ICs chain by chain: each chain gets one readback command, its
 * text reply is parsed against that chain's IC count, and the values join one flat list in chain
 * order.
 */
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

RetType Quarn::getTemperatureADC() {
    ValueList adcValues;
    for (std::size_t c = 0; c < chainIcMap.size(); ++c) {
        const auto chainIdx = static_cast<std::int64_t>(c);
        RetType reply = sendCMD(Value(readbackLine(chainIdx)), RspType::RSP_STRING);
        logger().info("[{}] TC: {}", sn(), pysem::str(reply.data));
        if (!reply.data.isStr()) {
            throw AttributeError("'" + reply.data.typeName() + "' object has no attribute 'strip'");
        }
        const auto ics = parseReadback(reply.data.asStr(), chainIcMap[c], icOrder);
        // One reply with the wrong count ends the whole call, and values gathered from earlier
        // chains are not returned.
        if (!ics) {
            RetType invalid(RetCode::ERROR_METHOD_NOT_SUPPORT,
                            "Device not support this command due to invalid response count");
            logger().error("{}", *invalid.msg);
            return invalid;
        }
        for (const IcReadback& ic : *ics) {
            logger().debug("temp_sense: {}", pysem::str(ic.temperatureAdc));
            // Detector readings go to the log only, numbered from 1.
            for (std::size_t k = 0; k < ic.powerDetectors.size(); ++k) {
                logger().debug("pdet{}: {}", k + 1, pysem::str(ic.powerDetectors[k]));
            }
            adcValues.push_back(ic.temperatureAdc);
        }
    }
    return RetType(RetCode::OK, std::nullopt, Value(std::move(adcValues)));
}

}  // namespace orv::drivers::quarn
