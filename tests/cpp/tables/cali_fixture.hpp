/*
 * Renders a small calibration table as CSV text and gives each test a private directory to keep it
 * in. A test sets the fields of CaliText, passes text() to write, and lets a manager from
 * manager() parse the file, whose name has to carry the manager's serial number and frequency, as
 * in SN1_28GHz.csv. SetUp points the working directories and the log sink, both process-wide, at
 * the test's own, and TearDown undoes this. Tests built on it therefore must not run side by side
 * within one process.
 */
#pragma once

// Small calibration tables and a scratch files directory for the table tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/working_dirs.hpp"
#include "orv/log/log.hpp"
#include "orv/tables/cali_manager.hpp"

namespace orv::tables::testing {

// A table of `boards` boards with one IC of four channels each. Offsets are
// board * 10 + channel (negated for RX); steps COM_2 (range [0, -10]) and COM_5 ([-6,
// -16]); DATA for gains 0 and 3.5 dB and phases 0 and 45 degrees.
struct CaliText {
    std::string sn = "SN1";
    std::string fcenter = "28";
    std::string ver = "2.0.0";
    int boards = 1;
    // Set to false to get a table without its closing row.
    bool end = true;
    std::vector<std::string> extra;  // rows added before END

    std::string text() const {
        // The DR row lists the RX pair before the TX pair: RX reads back as -12 to -6 and TX as
        // -10 to -5.
        std::string t = "VER," + ver + "\nREALVER,2.3.1\nSN," + sn + "\nFCENTER," + fcenter +
                        "\nDR,-12,-6,-10,-5\n";
        for (const char* mode : {"TX", "RX"}) {
            t += std::string("OFFSET_") + mode;
            for (int b = 1; b <= boards; ++b) {
                for (int c = 1; c <= 4; ++c) {
                    // Board 3, channel 2 gives 32 for TX and -32 for RX, so an offset tells which
                    // mode, board and channel it came from. One row holds all boards.
                    t += "," + std::to_string((mode[0] == 'T' ? 1 : -1) * (b * 10 + c));
                }
            }
            t += "\n";
        }
        for (int b = 1; b <= boards; ++b) {
            const std::string n = std::to_string(b);
            // The TX row of ELEDR ends in a comma and the RX row does not; both must read as a
            // single value.
            t += "COMDR,TX,BOARD," + n + ",DR,-10.5,-2.5\nELEDR,TX,BOARD," + n + ",DR,7.5,\n";
            t += "COMDR,RX,BOARD," + n + ",DR,-6,1.5\nELEDR,RX,BOARD," + n + ",DR,4.5\n";
            t += "TEMPADC,BOARD," + n + ",ADC,37\nTC,BOARD," + n + ",VAL,8,6,2,11\n";
            for (const char* mode : {"TX", "RX"}) {
                t += std::string("COMSTEPDR,") + mode + ",BOARD," + n + ",IC,1,2,HI,0,LO,-10\n";
                t += std::string("COMSTEPDR,") + mode + ",BOARD," + n + ",IC,1,5,HI,-6,LO,-16\n";
            }
            for (const char* mode : {"TX", "RX"}) {
                for (const char* step : {"2", "5"}) {
                    for (const char* gain : {"0", "3.5"}) {
                        for (const char* phase : {"0", "45"}) {
                            for (int c = 1; c <= 4; ++c) {
                                // REG carries board and channel and MEAS repeats the gain, so a
                                // record shows its origin: board 2, channel 3 at 0 dB reads [2, 3,
                                // 0.0, 0.25]. Each board gets 64 of these rows.
                                t += std::string("DATA,") + mode + ",BOARD," + n + ",CHIP,1,CH," +
                                     std::to_string(c) + ",GAIN,DB," + gain + ",PHASE," + phase +
                                     ",COM," + step + ",REG," + std::to_string(b) + "," +
                                     std::to_string(c) + ",MEAS," + gain + ",0.25\n";
                            }
                        }
                    }
                }
            }
        }
        // Extra rows follow the generated ones, so one with an existing key is the later of the
        // two.
        for (const std::string& row : extra) t += row + "\n";
        if (end) t += "END\n";
        return t;
    }
};

// A files directory of its own, a memory log and the process state put back afterwards.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be read before init replaces the directories, or TearDown would restore the
        // scratch ones.
        before_ = working_dirs::current();
        // Process id and test name together keep test processes running at the same time apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("orv_tables_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "files");
        working_dirs::init(dir_.string(), (dir_ / "files").string(), (dir_ / "log").string());
        sink_ = std::make_shared<log::MemorySink>();
        log::setSink(sink_);
    }
    void TearDown() override {
        log::setSink(nullptr);
        working_dirs::init(before_.root.string(), before_.files.string(), before_.log.string());
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path files() const { return dir_ / "files"; }

    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const std::filesystem::path p = files() / name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps the line ends as given.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    static RfLayoutFn layout(int boards, int ics = 1, int channels = 4) {
        // The numbers are captured by value, so the function stays valid after this call returns.
        return [=] { return Value::tuple({boards, ics, channels}); };
    }

    std::unique_ptr<CalibrationTableManager> manager(int boards = 1, Value freq = 28) const {
        return std::make_unique<CalibrationTableManager>(Value("SN1"), std::move(freq),
                                                         layout(boards));
    }

    // Messages logged at `level` or above, in order.
    std::vector<std::string> logged(int level = log::DEBUG) const {
        std::vector<std::string> out;
        for (const auto& e : sink_->entries()) {
            if (e.level >= level) out.push_back(e.message);
        }
        return out;
    }

    // Matches the level exactly, unlike logged, which also takes higher ones.
    bool loggedExactly(const std::string& message, int level) const {
        for (const auto& e : sink_->entries()) {
            if (e.level == level && e.message == message) return true;
        }
        return false;
    }

    working_dirs::Dirs before_;
    std::filesystem::path dir_;
    std::shared_ptr<log::MemorySink> sink_;
};

}  // namespace orv::tables::testing
