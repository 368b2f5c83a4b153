#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/base/version.hpp"
#include "orv/pysem/value.hpp"

// The firmware update of one instrument: the object is built from the target's identity,
// loads one image (a bare ".bin" or a signed ".tbin" container, from a path or a URL) and
// checks it against the target. Later steps of the update read what the check stored.
namespace orv::update {

inline constexpr const char* kDfuLogger = "DFU";

class Dfu {
public:
    // `dfu_dev_info` is a dict with "sn", "address", "dev_type", "in_dfu" and, optionally,
    // "hw_ver" and "loader_ver"; a missing required key raises KeyError naming it.
    // `comm_serv` is the communication service the update may use, or None.
    explicit Dfu(const Value& dfu_dev_info, Value comm_serv = {});

    // Loads and validates one image; RetData is {"header"?, "image_length", "image_hash",
    // "image_data"}. Refusals are ERROR_DFU_HEADER results; a download, read or parse failure
    // is thrown (checkDFUHeader turns it into its own result).
    RetType parseDFUFile(const std::string& img_path);

    // Loads the image, stores the load result (dfuStruct) and checks the header's version
    // windows against the target. TypeError naming `image_path` for a non-text argument;
    // every other failure is a result.
    RetType checkDFUHeader(const Value& image_path);

    // The header of the last container the check stored; KeyError('header') otherwise.
    const Value& getParsedHeader() const;

    const Value& sn() const { return sn_; }
    const Value& address() const { return address_; }
    const Value& devType() const { return devtype_; }
    const Value& inDfu() const { return inDfu_; }
    const std::optional<VER>& hwVer() const { return hwVer_; }
    const std::optional<VER>& loaderVer() const { return loaderVer_; }
    const Value& commServ() const { return commServ_; }
    void setCommServ(Value comm_serv) { commServ_ = std::move(comm_serv); }

    const Value& imageData() const { return imageData_; }  // None until a load succeeds
    void setImageData(Value data) { imageData_ = std::move(data); }
    const std::string& binPath() const { return binPath_; }
    const Value& dfuStruct() const { return dfuStruct_; }
    void setDfuStruct(Value dfu_struct) {
        dfuStruct_ = std::move(dfu_struct);
        imageFwStated_.clear();
    }
    // The header's "fw_ver" as the image states it, before the check made it a VER; empty
    // when the struct holds no checked container.
    const std::string& imageFwStated() const { return imageFwStated_; }
    // How many load results the check has stored; a host that mirrors dfuStruct compares it.
    std::uint64_t storedLoads() const { return storedLoads_; }

private:
    struct Image;
    RetType fetch(const std::string& url, Image& image);
    RetType readLocal(const std::string& path, Image& image);
    RetType loadBare(Image& image);
    RetType loadContainer(const Image& image);
    RetType checkStoredHeader();

    Value sn_;
    Value address_;
    Value devtype_;
    Value inDfu_;
    std::optional<VER> hwVer_;
    std::optional<VER> loaderVer_;
    Value commServ_;
    Value imageData_;
    std::string binPath_ = "fw.bin";
    Value dfuStruct_ = Value(Dict());
    std::string imageFwStated_;
    std::uint64_t storedLoads_ = 0;
};

// A version held in a Value (the check stores the header's "ver" and "fw_ver" so).
Value versionValue(VER ver);
// The VER a Value holds, or VER of its text form.
VER versionOf(const Value& v);

}  // namespace orv::update
