/*
 * Builds the FPGA command lines, sends them over the link and takes the replies apart. Text
 * commands go through sendCmd, which returns the stripped reply, or an empty string when the
 * exchange failed. Commands answered with binary data use sendRaw followed by recvRaw, so that the
 * bytes arrive untouched. Arguments that come as free text pass checkedArgument before they join a
 * line, and a page to program travels as a counted block.
 */
#include <string>

#include "orv/fork/on_first_use.hpp"
#include "orv/links/block488.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/update/fpga_tool.hpp"

namespace orv::update {

namespace {

// Ends the commands sent, and is also what getRecv cuts from a reply and fpgaRead expects after a
// block.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kReadHeaderSize = 4;

// An argument that ended a line early would make the device run a second command.
std::string checkedArgument(std::string_view word, std::string_view argument) {
    // The length 3 is given explicitly: built from the literal alone, the view would stop at the
    // NUL and leave it out of the search.
    if (argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        throw ValueError("FPGA command argument must not hold CR, LF or NUL");
    }
    std::string line(word);
    line.append(argument);
    return line;
}

}  // namespace

const log::Logger& fpgaLogger() {
    static constinit const OnFirstUse<log::Logger> logger{[] { return log::Logger("FPGA"); }};
    return *logger;
}

FpgaTool::FpgaTool(std::shared_ptr<FpgaLink> link, bool owns_link)
    : link_(std::move(link)), ownsLink_(owns_link) {}

// Opens the connection during construction, so a device that cannot be reached shows up here as a
// ConnectionError. The tool owns this link, and disconnect therefore closes it.
FpgaTool::FpgaTool(const std::string& address, std::int64_t port)
    : FpgaTool(std::make_shared<TcpFpgaLink>(openFpgaConnection(address, port)), true) {}

std::string FpgaTool::sendCmd(std::string_view cmd) {
    std::string line(cmd);
    line.append(kLineEnd);
    return link_->sendText(line);
}

std::string FpgaTool::sendRawCmd(std::string_view cmd, const Value& size, bool log_print) {
    std::string line(cmd);
    line.append(kLineEnd);
    link_->sendRaw(line);
    // The reply is taken with a single recvRaw, so a piece that arrives later is not part of the
    // result; fpgaRead is the method that gathers pieces.
    return getRecv(size, log_print);
}

std::string FpgaTool::getRecv(const Value& size, bool log_print) {
    const std::string reply = link_->recvRaw(size);
    std::string data;
    // Four header bytes and two of line end make six: a 10-byte reply gives the 4 bytes in
    // between, and one of six bytes or fewer gives an empty string. The bytes cut off are not
    // looked at.
    if (reply.size() > kReadHeaderSize + kLineEnd.size()) {
        data = reply.substr(kReadHeaderSize, reply.size() - kReadHeaderSize - kLineEnd.size());
    }
    if (log_print) fpgaLogger().debug("Received data: {}", pysem::bytesRepr(data));
    return data;
}

std::string FpgaTool::getRecvText(const Value& size, bool log_print) {
    // Unlike getRecv, this keeps the whole reply, header and line end included.
    std::string text = pysem::decodeUtf8(link_->recvRaw(size));
    if (log_print) fpgaLogger().debug("Received data: {}", text);
    return text;
}

std::string FpgaTool::fpgaCtrlInit() { return sendCmd("FPGA_CTRL_INIT"); }
std::string FpgaTool::fpgaGetId() { return sendCmd("FPGA_GET_ID"); }
std::string FpgaTool::fpgaGetVersion() { return sendCmd("GET_FPGA_VER"); }
std::string FpgaTool::fpgaDone() { return sendCmd("FPGA_DONE"); }
std::string FpgaTool::fpgaRefresh() { return sendCmd("FPGA_REFRESH"); }
std::string FpgaTool::fpgaReinit() { return sendCmd("REINIT_RF_MODULE"); }
std::string FpgaTool::fpgaGetInfo() { return sendCmd("GET_FE_INFO"); }
std::string FpgaTool::fpgaGetControlFwVer() { return sendCmd("GET_FW_VER"); }
std::string FpgaTool::fpgaGetSerialNumber() { return sendCmd("GET_SN"); }

std::string FpgaTool::fpgaCfgMode(std::string_view mode) {
    // The command word carries its own trailing space, so mode "TRANS" gives "FPGA_CFG_MODE
    // TRANS".
    return sendCmd(checkedArgument("FPGA_CFG_MODE ", mode));
}

std::string FpgaTool::fpgaErase(std::string_view erase_bits) {
    return sendCmd(checkedArgument("FPGA_ERASE ", erase_bits));
}

std::string FpgaTool::fpgaRstPagePtr(std::string_view section) {
    return sendCmd(checkedArgument("FPGA_RST_PAGE_PTR ", section));
}

bool FpgaTool::fpgaProgram(std::string_view data_block) {
    // The block states its length, so a page may hold the CR, LF and NUL bytes that
    // checkedArgument refuses. Only the reply "0" is success; the empty reply of a failed exchange
    // therefore counts as a failure.
    return sendCmd("FPGA_PROGRAM " + block488::block(data_block)) == "0";
}

// A page's reply may arrive in pieces; it is complete once the block's count and the line end
// are in, and anything that is not such a block gives no bytes.
std::string FpgaTool::fpgaRead() {
    std::string line("FPGA_READ");
    line.append(kLineEnd);
    // Sent raw because sendText strips its reply, which could remove bytes that belong to the
    // page.
    link_->sendRaw(line);
    std::string received;
    for (;;) {
        const std::string piece = link_->recvRaw(Value(kFpgaRecvSize));
        // Nothing more came, through a failure or a time-out: the part gathered so far is dropped,
        // never returned as a short page. This also ends the loop, since every other round adds
        // bytes.
        if (piece.empty()) return {};
        received += piece;
        // Parsed from the start each round, because a piece may end anywhere, even inside the
        // count.
        const block488::Parsed parsed = block488::parse(received, kLineEnd);
        if (parsed.state == block488::Parsed::State::Complete) return std::string(parsed.data);
        if (parsed.state == block488::Parsed::State::Malformed) return {};
    }
}

void FpgaTool::disconnect() {
    // A link passed in with owns_link false belongs to the caller and stays open.
    if (!link_ || !ownsLink_) return;
    link_->close();
    fpgaLogger().info("Disconnected from FPGA device.");
}

}  // namespace orv::update
