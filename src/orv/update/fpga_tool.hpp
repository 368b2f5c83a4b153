#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv/base/ret_type.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"
#include "orv/update/fpga_link.hpp"

// Erases, programs in 16-byte pages and verifies by read-back the FPGA of an instrument over
// its command link, from a bare image or a signed container.
namespace orv::update {

inline constexpr std::int64_t kFpgaRecvSize = 1024;
inline constexpr std::string_view kFpgaFwVerMin = "0.1.0.6";
inline constexpr std::string_view kFpgaVerMinDev32 = "0.2.3.4";
inline constexpr std::int64_t kFpgaWhitelistedType = 32;
inline constexpr std::size_t kFpgaPageSize = 16;
// A page the device keeps refusing ends the programming rather than holding the call for ever.
inline constexpr int kFpgaPageAttempts = 3;
inline constexpr double kFpgaReinitSettleSeconds = 3.0;

const log::Logger& fpgaLogger();

// (phase, done, total): phase "write" or "verify", counts in bytes.
using FpgaProgress = std::function<void(const std::string&, std::int64_t, std::int64_t)>;

class FpgaTool {
public:
    FpgaTool(std::shared_ptr<FpgaLink> link, bool owns_link);
    // Opens a link of its own to the instrument (see openFpgaConnection) and owns it.
    explicit FpgaTool(const std::string& address, std::int64_t port = kFpgaPort);

    bool ownsLink() const { return ownsLink_; }
    const std::shared_ptr<FpgaLink>& link() const { return link_; }

    // Command exchanges. sendCmd appends CR LF; the text path returns the stripped reply or "".
    std::string sendCmd(std::string_view cmd);
    // The raw path: the line, then one receive of at most `size` bytes, less its 4-byte block
    // header and its CR LF. `log_print` logs what was received at debug level.
    std::string sendRawCmd(std::string_view cmd, const Value& size = Value(kFpgaRecvSize),
                           bool log_print = false);
    std::string getRecv(const Value& size = Value(kFpgaRecvSize), bool log_print = false);
    // One receive of at most `size` bytes decoded as UTF-8 (ValueError for bytes that are
    // not); `log_print` logs the text at debug level.
    std::string getRecvText(const Value& size = Value(kFpgaRecvSize), bool log_print = false);

    std::string fpgaCtrlInit();
    std::string fpgaGetId();
    std::string fpgaGetVersion();
    std::string fpgaCfgMode(std::string_view mode);
    std::string fpgaErase(std::string_view erase_bits);
    std::string fpgaRstPagePtr(std::string_view section);
    bool fpgaProgram(std::string_view data_block);
    std::string fpgaRead();
    std::string fpgaDone();
    std::string fpgaRefresh();
    std::string fpgaReinit();
    std::string fpgaGetInfo();
    std::string fpgaGetControlFwVer();
    std::string fpgaGetSerialNumber();

    void setProgressCallback(FpgaProgress callback) { progress_ = std::move(callback); }
    const FpgaProgress& progressCallback() const { return progress_; }
    void disconnect();

    bool checkUpdateFile(const std::string& image_path);
    bool checkFileHeader(const std::string& image_path);
    bool checkControlFwVersion();

    // A device type is an int of any size: compared through its nearest int64 (only the known
    // types change the flow), printed whole.
    bool programFile(const std::string& image_path,
                     const Value& device_type = kFpgaWhitelistedType);

    RetType initFpga(const Value& device_type, bool disable_fw_check = false);
    RetType processFpgaUpdate(const std::optional<std::string>& image_path,
                              const Value& device_type = kFpgaWhitelistedType);

private:
    // The header check over bytes already read; with `device_type` the container must name it.
    bool checkContainer(const std::string& image_path, std::string_view file,
                        const std::optional<Value>& device_type);
    bool programImage(std::string_view image, std::int64_t device_type);
    bool writeAndVerify(std::string_view image, std::int64_t device_type);
    // The page's exchange time in seconds, or nullopt when the device refused every attempt.
    std::optional<double> sendPage(std::string_view page, std::size_t offset);
    std::string readBack(std::size_t sent);  // the SHA-256 of every page read, in hex
    void finish(std::int64_t device_type);
    void report(const char* phase, std::int64_t done, std::int64_t total);

    std::shared_ptr<FpgaLink> link_;
    bool ownsLink_;
    FpgaProgress progress_;
};

// The image a file holds: the whole file, or a container's image (throws ContainerError when
// the file is too short for the container's length fields).
std::string_view fpgaImageOf(const std::string& image_path, std::string_view file);
bool isContainerPath(std::string_view image_path);
std::string readFpgaFile(const std::string& path);  // OSError when it cannot be read

}  // namespace orv::update
