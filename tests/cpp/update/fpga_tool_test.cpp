/*
 * Runs the FPGA programming tool against an in-memory device and checks both the commands sent and
 * the bytes that end up stored. The fake keeps programmed pages in one string and serves them back
 * in 16-byte reads, so a whole write, verify and finish pass works without hardware. Tests set its
 * switches before the call to make it refuse pages, corrupt a read or split a reply; small derived
 * fakes return one fixed reply instead. The fixture replaces the global log sink, clock and
 * console writer with recording ones for the length of each test.
 */
#include "orv/update/fpga_tool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "orv/base/clock.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/update/image_key.hpp"
#include "support/captured_output.hpp"
#include "support/signed_container.hpp"

namespace orv::update {
namespace {

// A device with page memory: programs pages, reads them back, and can refuse or corrupt.
struct FakeFpga : FpgaLink {
    // Text commands, raw sends and closes all land here, so their relative order can be compared.
    std::vector<std::string> lines;
    std::string memory;
    // Offset of the next read. Programming ignores it and appends to memory, so a pointer reset
    // affects only reading back.
    std::size_t pointer = 0;
    int refusals = 0;  // pages refused before one is taken
    // Clears itself after one flip, so later reads are true again.
    bool flipFirstRead = false;
    bool splitReads = false;
    // Reply pieces queued by sendRaw and handed out one at a time by recvRaw.
    std::deque<std::string> pending;
    // Replies by command without its line ending; a command not listed is answered with an empty
    // text.
    std::map<std::string, std::string> answers{{"GET_FPGA_VER", "0.2.3.4"}};

    std::string sendText(std::string_view line) override {
        lines.emplace_back(line);
        // Relies on the line ending in CR LF and cuts those two characters.
        const std::string cmd(line.substr(0, line.size() - 2));
        if (cmd.rfind("FPGA_RST_PAGE_PTR", 0) == 0) pointer = 0;
        if (cmd.rfind("FPGA_PROGRAM #", 0) == 0) {
            // A refused page is not stored, so a retry that is taken adds its bytes only once.
            if (refusals > 0) {
                --refusals;
                return "1";
            }
            // The character after '#' says how many length digits follow. For "#216" it is 2, so
            // the data begins at 15 + 2 = 17. The data runs to the end of the line; the stated
            // length is not compared with it.
            const std::size_t digits = static_cast<std::size_t>(cmd[14] - '0');
            memory += cmd.substr(15 + digits);
            return "0";
        }
        auto it = answers.find(cmd);
        return it == answers.end() ? "" : it->second;
    }
    // Any raw send is treated as a page read, whatever its bytes.
    void sendRaw(std::string_view bytes) override {
        lines.emplace_back(bytes);
        // The min keeps substr from throwing once the pointer is past the end; such a read gives
        // an empty page. With 20 bytes stored, the reads give 16, then 4, then none.
        std::string page = memory.substr(std::min(pointer, memory.size()), 16);
        pointer += 16;
        if (flipFirstRead && !page.empty()) {
            page[0] = static_cast<char>(page[0] ^ 1);
            flipFirstRead = false;
        }
        const std::string reply = "#2" + fmt::format("{:02d}", page.size()) + page + "\r\n";
        // The cut falls inside the length: "#216" arrives as "#21" and then "6" with the data, so
        // the tool has to go on receiving before it can tell the block's size.
        if (splitReads) {
            pending.push_back(reply.substr(0, 3));
            pending.push_back(reply.substr(3));
        } else {
            pending.push_back(reply);
        }
    }
    std::string recvRaw(const Value&) override {
        if (pending.empty()) return {};
        std::string piece = pending.front();
        pending.pop_front();
        return piece;
    }
    void close() override { lines.emplace_back("<close>"); }

    // Reduces each line to its command name by stopping at the first '#', space or CR, so
    // sequences can be compared without arguments or page data.
    std::vector<std::string> words() const {
        std::vector<std::string> out;
        for (const std::string& l : lines) out.push_back(l.substr(0, l.find_first_of("# \r")));
        return out;
    }
};

class FpgaTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::setSink(records_);
        setClock(clock_);
        console::setWriter(output_);
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("fpga_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        log::setSink(nullptr);
        setClock(nullptr);
        console::setWriter(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        // Binary mode keeps CR and LF bytes as they are, and the temporary stream closes at the
        // end of the statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    bool logged(const std::string& message) const {
        for (const auto& e : records_->entries()) {
            if (e.message == message) return true;
        }
        return false;
    }

    std::shared_ptr<FakeFpga> device_ = std::make_shared<FakeFpga>();
    // Must stay below device_, since members are initialised in declaration order. The false means
    // the tool does not own the link.
    FpgaTool tool_{device_, false};
    std::shared_ptr<log::MemorySink> records_ = std::make_shared<log::MemorySink>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<::orv::testing::CapturedOutput> output_ =
        std::make_shared<::orv::testing::CapturedOutput>();
    std::filesystem::path dir_;
};

const std::string kImage20 = "ABCDEFGHIJ\r\n\xff\0KLMNOPQR" + std::string(1, '\0');

TEST_F(FpgaTest, TwentyByteImageIsProgrammedVerifiedAndFinished) {
    // CR LF lies inside the first page, so page data has to be carried by length and not cut at a
    // line ending.
    const std::string image = std::string("ABCDEFGHIJ\r\n\xffKLMNOPQ", 20);
    const std::string path = write("img.bin", image);
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> calls;
    tool_.setProgressCallback([&](const std::string& phase, std::int64_t done, std::int64_t total) {
        calls.emplace_back(phase, done, total);
    });
    ASSERT_TRUE(tool_.programFile(path, 32));
    EXPECT_EQ(device_->memory, image);
    // Twenty bytes make a page of 16 and one of 4, with headers "#216" and "#14". The pointer is
    // reset again before reading, and the finishing commands come only after both reads.
    const std::vector<std::string> expected{"FPGA_ERASE 12\r\n",
                                            "FPGA_RST_PAGE_PTR CFG\r\n",
                                            "FPGA_PROGRAM #216" + image.substr(0, 16) + "\r\n",
                                            "FPGA_PROGRAM #14" + image.substr(16) + "\r\n",
                                            "FPGA_RST_PAGE_PTR CFG\r\n",
                                            "FPGA_READ\r\n",
                                            "FPGA_READ\r\n",
                                            "FPGA_DONE\r\n",
                                            "FPGA_REFRESH\r\n",
                                            "REINIT_RF_MODULE\r\n"};
    EXPECT_EQ(device_->lines, expected);
    // The opening write call reports a total of 0, whereas verify knows its 20 from the start; a
    // callback that divides by the total must allow for that.
    const decltype(calls) expected_calls{{"write", 0, 0},   {"write", 16, 20},  {"write", 20, 20},
                                         {"verify", 0, 20}, {"verify", 16, 20}, {"verify", 20, 20}};
    EXPECT_EQ(calls, expected_calls);
    EXPECT_TRUE(std::regex_search(
        output_->text,
        std::regex(R"(\rProgress: 80\.00% \(16/20 bytes\), block time: \d+\.\d{4} sec)")));
    EXPECT_EQ(std::count(output_->text.begin(), output_->text.end(), '\n'), 2);  // one per phase
    EXPECT_EQ(clock_->sleeps(), std::vector<double>{3.0});
    EXPECT_TRUE(logged("Verify Success"));
}

TEST_F(FpgaTest, DeviceTypeChoosesEraseAndReinit) {
    // Type 30 skips the erase, 28 and 32 erase with different arguments, and only 32 ends with the
    // RF module command.
    const struct {
        std::int64_t type;
        std::vector<std::string> head;
        bool reinit;
    } cases[] = {{28, {"FPGA_ERASE", "FPGA_RST_PAGE_PTR"}, false},
                 {30, {"FPGA_RST_PAGE_PTR"}, false},
                 {32, {"FPGA_ERASE", "FPGA_RST_PAGE_PTR"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh device for each type, so the recorded lines start empty.
        auto device = std::make_shared<FakeFpga>();
        FpgaTool tool(device, false);
        ASSERT_TRUE(tool.programFile(write("a.bin", "xyz"), c.type));
        const auto words = device->words();
        EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + c.head.size()), c.head);
        EXPECT_EQ(words.back() == "REINIT_RF_MODULE", c.reinit);
        if (c.type == 28) {
            EXPECT_EQ(device->lines[0], "FPGA_ERASE 14\r\n");
        }
    }
}

TEST_F(FpgaTest, EmptyImageVerifiesWithoutPages) {
    ASSERT_TRUE(tool_.programFile(write("e.bin", ""), 30));
    // With no bytes there is neither a program nor a read command, yet both pointer resets and the
    // finishing commands are still sent and the call succeeds.
    EXPECT_EQ(device_->words(), (std::vector<std::string>{"FPGA_RST_PAGE_PTR", "FPGA_RST_PAGE_PTR",
                                                          "FPGA_DONE", "FPGA_REFRESH"}));
}

TEST_F(FpgaTest, RefusedPagesAreRetriedThenGivenUp) {
    // Two refusals and one acceptance make three identical sends, which is also the limit, as the
    // stubborn device below shows.
    device_->refusals = 2;
    ASSERT_TRUE(tool_.programFile(write("a.bin", "abc"), 30));
    EXPECT_EQ(std::count(device_->lines.begin(), device_->lines.end(), "FPGA_PROGRAM #13abc\r\n"),
              3);

    auto stubborn = std::make_shared<FakeFpga>();
    stubborn->refusals = 1000;
    FpgaTool tool(stubborn, false);
    EXPECT_FALSE(tool.programFile(write("b.bin", std::string(20, 'b')), 32));
    EXPECT_TRUE(logged("FPGA page at byte 0 not acknowledged"));
    // Erase and pointer reset, then three tries of the first page. The second page and the
    // finishing commands are never sent.
    EXPECT_EQ(stubborn->words().size(), 2u + 3u);
}

TEST_F(FpgaTest, FlippedReadBackLeavesDeviceUnfinished) {
    device_->flipFirstRead = true;
    EXPECT_FALSE(tool_.programFile(write("a.bin", kImage20), 32));
    EXPECT_TRUE(logged("Verify Failed"));
    EXPECT_TRUE(logged("FPGA left unfinished: retry the update"));
    // The last command is the read that differed: without the done and refresh commands the device
    // stays unfinished, and the update can be run again.
    EXPECT_EQ(device_->words().back(), "FPGA_READ");
}

TEST_F(FpgaTest, SplitReadRepliesStillVerify) {
    device_->splitReads = true;
    EXPECT_TRUE(tool_.programFile(write("a.bin", kImage20), 32));
}

TEST_F(FpgaTest, BlockHeadersAndReplies) {
    // The first digit counts the length digits: 8 gives "#18" and 100 gives "#3100". Line feeds in
    // the data pass unchanged, unlike in the text arguments refused further down.
    for (const auto& [size, header] :
         {std::pair<std::size_t, std::string>{8, "#18"}, {16, "#216"}, {100, "#3100"}}) {
        tool_.fpgaProgram(std::string(size, '\n'));
        EXPECT_EQ(device_->lines.back(),
                  "FPGA_PROGRAM " + header + std::string(size, '\n') + "\r\n");
    }
    for (const auto& [reply, acknowledged] :
         {std::pair<std::string, bool>{"0", true}, {"", false}, {"1", false}}) {
        device_->refusals = 0;
        device_->answers.clear();
        // Answers every text command with the same reply. Only "0" acknowledges a page; silence
        // counts as a refusal.
        struct Fixed : FakeFpga {
            std::string reply;
            std::string sendText(std::string_view) override { return reply; }
        };
        auto fixed = std::make_shared<Fixed>();
        fixed->reply = reply;
        EXPECT_EQ(FpgaTool(fixed, false).fpgaProgram("x"), acknowledged) << reply;
    }
}

TEST_F(FpgaTest, ReadRepliesOtherThanOneBlockGiveNothing) {
    // Each send replaces the queue with one reply, so a tool that asks for more receives an empty
    // piece.
    struct Canned : FakeFpga {
        std::string reply;
        void sendRaw(std::string_view) override { pending = {reply}; }
    };
    const std::string page = "0123456789abcdef";
    // Only a full block closed by CR LF and followed by nothing is accepted. A missing ending, a
    // cut header, a plain status or extra bytes all give an empty result.
    for (const auto& [reply, expected] :
         {std::pair<std::string, std::string>{"#216" + page + "\r\n", page},
          {"#216" + page, ""},
          {"#2", ""},
          {"0\r\n", ""},
          {"#216" + page + "\r\nextra", ""}}) {
        auto canned = std::make_shared<Canned>();
        canned->reply = reply;
        EXPECT_EQ(FpgaTool(canned, false).fpgaRead(), expected) << reply;
    }
}

TEST_F(FpgaTest, LineBreakingArgumentsAreRefusedBeforeSending) {
    // The explicit length in the last value keeps the NUL, where a plain literal would end.
    for (const std::string& bad :
         {std::string("12\r\n"), std::string("1\n2"), std::string("1\0", 2)}) {
        EXPECT_THROW(tool_.fpgaErase(bad), ValueError);
        EXPECT_THROW(tool_.fpgaCfgMode(bad), ValueError);
        EXPECT_THROW(tool_.fpgaRstPagePtr(bad), ValueError);
    }
    // The check comes before the send: a line break inside an argument would otherwise end the
    // command early and start another.
    EXPECT_TRUE(device_->lines.empty());
}

TEST_F(FpgaTest, DisconnectClosesOnlyAnOwnedLink) {
    tool_.disconnect();
    EXPECT_TRUE(device_->lines.empty());
    FpgaTool owner(device_, true);
    owner.disconnect();
    // A second disconnect closes the link again, so a link's close must tolerate being called
    // twice.
    owner.disconnect();
    EXPECT_EQ(device_->lines, (std::vector<std::string>{"<close>", "<close>"}));
}

TEST_F(FpgaTest, UpdateRefusesContainerForAnotherType) {
    // The signing key is the default prefix plus the device type in three digits.
    const std::string key = std::string(kDefaultImageKeyPrefix) + "028";
    const std::string path =
        write("x.tbin", ::orv::testing::signedContainer(R"({"DEV_TYPE": [28]})", "abcd", key));
    const RetType ret = tool_.processFpgaUpdate(path, 32);
    EXPECT_EQ(ret.msg, "FPGA image header check failed.");
    EXPECT_TRUE(logged("FPGA tbin device type mismatch: 32 & [28]"));
    // The type is compared before anything is sent, so a refused container leaves the device
    // untouched.
    EXPECT_TRUE(device_->lines.empty());

    // The reported version is taken from this reply, not from GET_FPGA_VER, which would still
    // answer 0.2.3.4.
    device_->answers["GET_FE_INFO"] = R"({"1": {"fpga_ver": "1.2.0.0"}})";
    const RetType ok = tool_.processFpgaUpdate(path, 28);
    ASSERT_TRUE(ok.ok());
    // Only the image reaches the device; the container around it is stripped first.
    EXPECT_EQ(device_->memory, "abcd");
    EXPECT_EQ(pysem::str(*ok.data.asDict().find("fw_version")), "1.2.0.0");
}

}  // namespace
}  // namespace orv::update
