#pragma once

#include <filesystem>
#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"

namespace orv::tables {

// The delta frequency between LO and IF of one up/down converter, read from "<SN>.csv" in
// the files directory: the first cell of the first row that is neither empty, nor the serial
// number, nor a "#" comment.
class UDDeltaFreqTableManager {
public:
    explicit UDDeltaFreqTableManager(Value sn);

    RetType parse();
    RetType getUDDeltaFreq() const { return RetType(RetCode::OK, std::nullopt, deltaFreq_); }

    const Value& sn() const { return sn_; }
    const std::filesystem::path& defaultDir() const { return defaultDir_; }
    // An int, exact at any size as the file gives it.
    const Value& deltaFreq() const { return deltaFreq_; }

private:
    RetType readValue(const std::filesystem::path& path);

    log::Logger logger_{"UDDeltaTbl"};
    Value sn_;
    std::filesystem::path defaultDir_;
    Value deltaFreq_ = Value(0);
};

}  // namespace orv::tables
