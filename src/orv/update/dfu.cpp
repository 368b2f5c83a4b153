/*
 * Builds the update object from the dict that describes the target, and converts versions between
 * VER and Value. It also holds the logger and the refusal result that log and report one message
 * together.
 */
#include "orv/update/dfu.hpp"

#include <memory>

#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/update/dfu_refusal.hpp"

namespace orv::update {

namespace {

// Turns a wrong argument type into a TypeError naming the parameter, before any key is looked up.
const Dict& deviceInfo(const Value& info) {
    if (!info.isDict()) {
        throw TypeError("dfu_dev_info must be a dict, not " + info.typeName());
    }
    return info.asDict();
}

std::optional<VER> optionalVersion(const Dict& info, const char* key) {
    const Value* v = info.find(key);
    // An absent key and an explicit None both mean that the version is unknown.
    if (!v || v->isNone()) return std::nullopt;
    return versionOf(*v);
}

}  // namespace

const log::Logger& dfuLogger() {
    static constinit const OnFirstUse<log::Logger> logger{[] { return log::Logger(kDfuLogger); }};
    return *logger;
}

RetType refuse(const std::string& message) {
    dfuLogger().error("{}", message);
    return RetType(RetCode::ERROR_DFU_HEADER, message);
}

// sn_ is declared first and so initialised first; its deviceInfo check is what lets the version
// lines call asDict directly.
Dfu::Dfu(const Value& dfu_dev_info, Value comm_serv)
    : sn_(deviceInfo(dfu_dev_info).at("sn")),
      address_(deviceInfo(dfu_dev_info).at("address")),
      devtype_(deviceInfo(dfu_dev_info).at("dev_type")),
      inDfu_(deviceInfo(dfu_dev_info).at("in_dfu")),
      hwVer_(optionalVersion(dfu_dev_info.asDict(), "hw_ver")),
      loaderVer_(optionalVersion(dfu_dev_info.asDict(), "loader_ver")),
      commServ_(std::move(comm_serv)) {}

const Value& Dfu::getParsedHeader() const { return dfuStruct_.asDict().at("header"); }

Value versionValue(VER ver) {
    return Value::object(std::make_shared<VER>(std::move(ver)), "orvcore.QEXUtils.VER");
}

VER versionOf(const Value& v) {
    // A held VER is copied out as it is; only other values go through their text.
    if (auto held = v.asNative<VER>()) return *held;
    return VER(pysem::str(v));
}

}  // namespace orv::update
