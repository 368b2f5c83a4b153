// Process-wide runtime pieces: clock, log sink, working directories, trace name.
#include <gtest/gtest.h>

#include "orv/base/clock.hpp"
#include "orv/base/errors.hpp"
#include "orv/base/log.hpp"
#include "orv/base/working_dirs.hpp"

namespace orv {
namespace {

TEST(Clock, ManualClockRecordsSleepsWithoutWaiting) {
    auto manual = std::make_shared<ManualClock>();
    setClock(manual);
    double start = clock().monotonic();
    clock().sleep(2.5);
    clock().sleep(0.3);
    EXPECT_DOUBLE_EQ(clock().monotonic() - start, 2.8);
    EXPECT_EQ(manual->sleeps(), (std::vector<double>{2.5, 0.3}));
    setClock(nullptr);
    EXPECT_NE(currentClock(), manual);
}

TEST(Log, LevelsFilterBeforeFormatting) {
    struct Counting : log::Sink {
        int asked = 0;
        std::vector<std::string> lines;
        bool enabled(std::string_view, int level) override {
            ++asked;
            return level >= log::INFO;
        }
        void write(const log::Record& r) override { lines.emplace_back(r.message); }
    };
    auto sink = std::make_shared<Counting>();
    log::setSink(sink);
    log::Logger comm("Comm");
    comm.debug("[CMD][SEND] \"{}\"", "IDN?");
    comm.info("Found {} device(s)", 2);
    log::setSink(nullptr);
    EXPECT_EQ(sink->asked, 2);
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"Found 2 device(s)"}));
}

TEST(WorkingDirs, InitChecksAllBeforeChangingAny) {
    working_dirs::Dirs before = working_dirs::current();
    EXPECT_THROW(working_dirs::init("/r", "", "/l"), ValueError);
    EXPECT_EQ(working_dirs::current().root, before.root);
    std::uint64_t gen = working_dirs::generation();
    working_dirs::init("/r", "rel/files", "/l");
    EXPECT_EQ(working_dirs::current().root, "/r");
    EXPECT_EQ(working_dirs::filesDir(), std::filesystem::current_path() / "rel/files");
    EXPECT_EQ(working_dirs::generation(), gen + 1);
    working_dirs::init(before.root, before.files, before.log);
}

TEST(TraceName, OneSlotForTheProcess) {
    trace_name::set("SetTC");
    EXPECT_EQ(trace_name::get(), "SetTC");
    trace_name::set("");
}

}  // namespace
}  // namespace orv
