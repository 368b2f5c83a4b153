// A C++ application hosting the library in web mode: the facade built with the default
// hooks hands every instrument command to this program's callback, which would carry it to
// the instrument. The driver is the probe, the library's example family, given a device
// type for the demonstration.
#include <cstdio>
#include <filesystem>

#include "orv/pysem/pytext.hpp"
#include "orv/service/core_service.hpp"
#include "orv/service/web_comm_port.hpp"

int main() {
    using namespace orv;
    const std::int64_t probe_type = static_cast<std::int64_t>(QEXDevType::DEV_QUARN_ALTO_28A);
    device_registry::overrideForTesting(probe_type, {"orvcore.qexdev.DevProbe", "Probe"});

    auto host = [](const std::string& sn, const Value& payload, const Value&) {
        std::printf("host <- %s %s\n", sn.c_str(), pysem::repr(payload).c_str());
        if (payload == Value("QUERY_FW_VERSION\r\n"))
            return RetType(RetCode::OK, std::nullopt, "1.4.0");
        return RetType(RetCode::OK, std::nullopt, "7");
    };
    CoreService service(defaultServiceHooks(), webCallbackValue(host), "example-host",
                        std::filesystem::current_path().string());
    RetType init = service.initDev("P1", "unused", probe_type);
    std::printf("initDev: %s\n", enumName(init.code).c_str());
    std::shared_ptr<Device> probe = service.findDevice("P1");
    RetType count = probe ? probe->queryInt("_qCount") : RetType(RetCode::ERROR);
    std::printf("count: %s\n", pysem::repr(count.data).c_str());
    return init.ok() && count.data == Value(7) ? 0 : 1;
}
