// A C++ application hosting the library in web mode: the facade built with the default
// hooks hands every instrument command to this program's callback, which would carry it to
// the instrument. The instrument here is a frequency converter, its answers taken from a
// table. Drivers are reached through the facade: `call` checks the serial number and runs the
// operation under the driver's operation lock, as the facade's own operations run.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "orv/orvcore.hpp"

namespace {

// What the converter answers, by the command's first word.
const std::map<std::string, std::string>& converterReplies() {
    static const std::map<std::string, std::string> replies{
        {"QUERY_FW_VERSION", "1.0.0"},
        {"GET_LO_CAPABILITY", "6000000000,30000000000"},
        {"GET_LO_RANGE", "6000000000,30000000000"},
        {"GET_ALL_STATUS", "0,0,0"},
    };
    return replies;
}

}  // namespace

int main() {
    using namespace orv;
    auto host = [](const std::string& sn, const Value& payload, const Value&) {
        std::printf("host <- %s %s\n", sn.c_str(), pysem::repr(payload).c_str());
        const std::string line = payload.isStr() ? payload.asStr() : std::string();
        const auto reply = converterReplies().find(line.substr(0, line.find_first_of(" \r")));
        return RetType(RetCode::OK, std::nullopt,
                       reply == converterReplies().end() ? "" : reply->second);
    };
    CoreService service(defaultServiceHooks(), webCallbackValue(host), "example-host",
                        std::filesystem::current_path().string());
    const Value sn("RVMW1");
    const auto converter = static_cast<std::int64_t>(QEXDevType::DEV_RVM_USB);
    RetType init = service.initDev(sn, "web", converter);
    std::printf("initDev: %s\n", enumName(init.code).c_str());
    RetType version =
        service.call("queryFWVer", sn, [](Device& driver) { return driver.queryFWVer(); });
    std::printf("firmware: %s\n", pysem::repr(version.data).c_str());
    RetType removed = service.DeInitDev(sn);  // the host hears "disconnect"
    std::printf("DeInitDev: %s\n", enumName(removed.code).c_str());
    return init.ok() && version.ok() && removed.ok() ? 0 : 1;
}
