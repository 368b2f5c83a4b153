/*
 * Writes an image to the FPGA in pages and accepts it only when the pages read back give the same
 * SHA-256 digest. programFile reads the file and passes its image to programImage, which runs
 * writeAndVerify and closes the link if a stop interrupts it. The steps in writeAndVerify have a
 * fixed order: erase where the device type asks for it, page pointer reset, pages, read-back,
 * comparison, finish. A refused page or a differing digest ends the run before finish.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/update/digests.hpp"
#include "orv/update/fpga_tool.hpp"

namespace orv::update {

namespace {

// Block times are shown to the user, so they come from the wall clock; the total, which
// must not jump with clock changes, from the monotonic one.
double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The leading carriage return redraws the same console line, so each loop that calls this prints
// an empty line at its end. 48 of 64 bytes shows as 75.00%, and a total of 0 as 0.00% instead of a
// division by zero.
void progressLine(std::int64_t done, std::int64_t total, double block_time) {
    const double percent = total == 0 ? 0.0 : static_cast<double>(done) / total * 100.0;
    console::write(fmt::format("\rProgress: {:.2f}% ({}/{} bytes), block time: {:.4f} sec", percent,
                               done, total, block_time));
}

// An empty result means that writeAndVerify sends no erase command for this device type.
std::string_view eraseArgument(std::int64_t device_type) {
    if (device_type == 28) return "14";
    if (device_type == kFpgaWhitelistedType) return "12";
    return {};
}

}  // namespace

void FpgaTool::report(const char* phase, std::int64_t done, std::int64_t total) {
    // A copy, so a callback that replaces itself is not destroyed while it runs.
    const FpgaProgress callback = progress_;
    if (callback) callback(phase, done, total);
}

// The clock restarts with each attempt, so the time returned covers the acknowledged exchange
// alone and not the refused ones before it.
std::optional<double> FpgaTool::sendPage(std::string_view page, std::size_t offset) {
    for (int attempt = 0; attempt < kFpgaPageAttempts; ++attempt) {
        const double start = wallSeconds();
        if (fpgaProgram(page)) return wallSeconds() - start;
    }
    fpgaLogger().error("FPGA page at byte {} not acknowledged", offset);
    return std::nullopt;
}

// Reads one page for every page sent, a short last one included: for 40 bytes `read` takes 16, 32
// and 48, and stops at 64 because the limit is 56. With nothing sent the loop does not run.
std::string FpgaTool::readBack(std::size_t sent) {
    Sha256 hasher;
    // fpgaRead takes no address, so reading has to start from a reset pointer.
    fpgaRstPagePtr("CFG");
    for (std::size_t read = kFpgaPageSize; read < sent + kFpgaPageSize; read += kFpgaPageSize) {
        const double start = wallSeconds();
        const std::string page = fpgaRead();
        const double block_time = wallSeconds() - start;
        // Keeps the count within what was sent: 48 is reported as 40 in the example above.
        const auto verified = static_cast<std::int64_t>(std::min(read, sent));
        progressLine(verified, static_cast<std::int64_t>(sent), block_time);
        report("verify", verified, static_cast<std::int64_t>(sent));
        hasher.update(page);
        stopPoint();
    }
    console::printLine("");
    return hex(hasher.digest());
}

void FpgaTool::finish(std::int64_t device_type) {
    fpgaDone();
    fpgaRefresh();
    // Types other than the whitelisted one are done after the refresh; that one also needs the
    // reinit and a wait of 3 seconds, which the logged total time includes.
    if (device_type != kFpgaWhitelistedType) return;
    fpgaReinit();
    clock().sleep(kFpgaReinitSettleSeconds);
}

bool FpgaTool::programFile(const std::string& image_path, const Value& device_type) {
    // A missing path fails here, before any command.
    std::error_code ec;
    // Called for its error code alone; the size is dropped.
    static_cast<void>(std::filesystem::file_size(pysem::fsPath(image_path), ec));
    if (ec) throw OSError(ec.value(), image_path);
    // The image is a view, so the file's bytes must stay in this local until programImage returns.
    const std::string file = readFpgaFile(image_path);
    return programImage(fpgaImageOf(image_path, file), pysem::clampedInt(device_type));
}

bool FpgaTool::programImage(std::string_view image, std::int64_t device_type) {
    try {
        return writeAndVerify(image, device_type);
    } catch (const StopRequest&) {
        // A page read back may still be on its way; it must not pass for the next reply.
        link_->close();
        throw;
    }
}

bool FpgaTool::writeAndVerify(std::string_view image, std::int64_t device_type) {
    const log::Logger& logger = fpgaLogger();
    const double started = clock().monotonic();
    const std::string_view erase = eraseArgument(device_type);
    if (!erase.empty()) fpgaErase(erase);
    fpgaRstPagePtr("CFG");
    // The total is 0 in this first report, so a callback must not divide by it.
    report("write", 0, 0);
    Sha256 written;
    const auto total = static_cast<std::int64_t>(image.size());
    std::size_t sent = 0;
    while (sent < image.size()) {
        // substr stops at the end of the image: 40 bytes go out as pages of 16, 16 and 8.
        const std::string_view page = image.substr(sent, kFpgaPageSize);
        // Hashed once per page, outside the retries in sendPage, so a page sent twice does not
        // change the digest.
        written.update(page);
        const std::optional<double> block_time = sendPage(page, sent);
        if (!block_time) return false;
        sent += page.size();
        progressLine(static_cast<std::int64_t>(sent), total, *block_time);
        report("write", static_cast<std::int64_t>(sent), total);
        stopPoint();
    }
    console::printLine("");
    const std::string w_digest = hex(written.digest());
    logger.debug("w hash: {}", w_digest);
    logger.info("Verify Data");
    report("verify", 0, static_cast<std::int64_t>(sent));
    const std::string r_digest = readBack(sent);
    logger.debug("r hash: {}", r_digest);
    if (w_digest != r_digest) {
        // Finishing would make the device run a configuration known to be wrong.
        logger.error("Verify Failed");
        logger.error("FPGA left unfinished: retry the update");
        return false;
    }
    logger.info("Verify Success");
    finish(device_type);
    logger.info("FPGA program file finished. Total time: {:.4f} sec",
                clock().monotonic() - started);
    return true;
}

}  // namespace orv::update
