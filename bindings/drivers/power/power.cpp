#include "drivers/driver_kit.hpp"
#include "drivers/power/power_docs.hpp"
#include "orv/drivers/power/power_detector.hpp"
#include "orv/pysem/errors.hpp"

namespace {

using orv::drivers::power::PD;
namespace doc = orv::binding::docs::power;

// The detector takes the facade's four values by position and nothing else.
void refuseCount() {
    throw orv::ValueError("PD init requires 4 parameters: sn, address, devtype, connection");
}

}  // namespace

ORV_FAMILY_BINDING(power) {
    DriverBinding<PD> detector(module, "PD", positionalInit<PD>("PD", {false, &refuseCount}));
    detector.cls().doc() = doc::pd;
    detector.op("getVoltageValue", &PD::getVoltageValue, py::arg("freq"), doc::getVoltageValue)
        .op("getPowerValue", &PD::getPowerValue, py::arg("freq"), doc::getPowerValue)
        .op("setCaliConfig", &PD::setCaliConfig, py::arg("config"), doc::setCaliConfig)
        .op("_instanceInit", &PD::instanceInit, py::arg("is_custom_calibration") = false)
        // Private operations keep the names Python gives a class's double-underscore members.
        .op("_PD__getPDValue", &PD::getPDValue, py::arg("cmd_id"), py::arg("freq"))
        .op("_PD__reCaliConfig", &PD::reCaliConfig)
        .op("_PD__recoverInitAndCali", &PD::recoverInitAndCali);
    py::class_<PD, orv::Device, py::smart_holder>& cls = detector.cls();
    cls.def(
        "_PD__genCmd",
        [](PD& pd, const orv::Value& cmd_id, const orv::Value& data) {
            return pd.genCmd(cmd_id, data);
        },
        py::arg("cmdId"), py::arg("data") = "");
    // A copy: the cache is the driver's own.
    cls.def_property_readonly("_PD__cali_cache",
                              [](const PD& pd) { return orv::Value(pd.caliCache()); });
}
