// The native log file writer: order, rotation between whole lines, reopening, handing on to a
// newer writer of the same file, the line format.
#include "orv/log/log_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/text_encode.hpp"
#include "support/log_files.hpp"
#include "support/test_dir.hpp"

namespace orv {
namespace {

using testing::allKept;
using testing::lines;
using testing::readFile;

std::string numbered(int i) {
    return "record " + std::to_string(i) + std::string(i % 37, '.') + "\n";
}

TEST(LogWriter, RotatesBetweenWholeLinesAndKeepsEveryLineInOrder) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "orv_core.log").string();
    const int backups = 40;
    log::LogWriter writer(path, {1000, backups});
    std::string expected;
    for (int i = 0; i < 600; ++i) {
        writer.append(numbered(i));
        expected += numbered(i);
        if (i % 50 == 0) writer.flush();
    }
    writer.close();
    EXPECT_EQ(allKept(path, backups), expected);
    for (int i = 1; i <= backups; ++i) {
        const std::string kept = readFile(path + "." + std::to_string(i));
        if (kept.empty()) continue;
        EXPECT_LT(kept.size(), 1000u) << i;
        EXPECT_EQ(kept.back(), '\n') << i;
    }
}

// An operation's records reach the writer together (gathered, or written at once); the files
// must be the ones that records appended one by one make, a record of several lines never
// split between two files.
TEST(LogWriter, RecordsAppendedTogetherRotateAsIfAppendedOneByOne) {
    testing::TestDir dir("orv-log-writer-");
    const std::string single = (dir.path() / "single.log").string();
    const std::string together = (dir.path() / "together.log").string();
    const int backups = 30;
    log::LogWriter one(single, {700, backups});
    log::LogWriter batch(together, {700, backups});
    std::string text;
    std::vector<std::size_t> ends;
    for (int i = 0; i < 400; ++i) {
        const std::string record = numbered(i) + (i % 5 == 0 ? "  second line\n" : "");
        one.append(record);
        text += record;
        ends.push_back(text.size());
        if (i % 13 == 12 && i % 2 == 0) {
            batch.appendRecords(text, ends);
        } else if (i % 13 == 12) {
            batch.writeRecords(text, ends);
            const std::string file = readFile(together);
            EXPECT_TRUE(file.ends_with(record)) << i;  // in the file, not only gathered
        }
        if (i % 13 == 12) {
            text.clear();
            ends.clear();
        }
    }
    batch.appendRecords(text, ends);
    one.close();
    batch.close();
    for (int i = 0; i <= backups; ++i) {
        const std::string suffix = i == 0 ? "" : "." + std::to_string(i);
        EXPECT_EQ(readFile(together + suffix), readFile(single + suffix)) << suffix;
    }
}

TEST(LogWriter, KeepsOnlyTheNewestFilesAndNeverRotatesWithoutLimits) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "a.log").string();
    {
        log::LogWriter writer(path, {100, 2});
        for (int i = 0; i < 50; ++i) writer.append(numbered(i));
    }
    EXPECT_TRUE(std::filesystem::exists(path + ".2"));
    EXPECT_FALSE(std::filesystem::exists(path + ".3"));
    EXPECT_EQ(lines(readFile(path)).back(), lines(numbered(49)).front());

    const std::string unlimited = (dir.path() / "b.log").string();
    for (log::RotationLimits limits : {log::RotationLimits{0, 3}, log::RotationLimits{100, 0}}) {
        log::LogWriter writer(unlimited, limits);
        for (int i = 0; i < 50; ++i) writer.append(numbered(i));
    }
    EXPECT_FALSE(std::filesystem::exists(unlimited + ".1"));
    EXPECT_EQ(lines(readFile(unlimited)).size(), 100u);
}

// Kept files with gaps among them (removed by hand, or a smaller count before) move on as
// Python's doRollover moves them: a missing file leaves the one after it where it is.
TEST(LogWriter, RotationMovesOnlyTheKeptFilesThatExist) {
    struct Case {
        std::set<int> before;              // kept copies present before the rotation, by number
        std::map<int, std::string> after;  // number -> the file it came from ("" the live one)
    };
    const std::vector<Case> cases = {
        {{3}, {{1, ""}, {3, ".3"}}},
        {{1, 3}, {{1, ""}, {2, ".1"}, {3, ".3"}}},
        {{2, 3}, {{1, ""}, {3, ".2"}}},
        {{1, 2, 3}, {{1, ""}, {2, ".1"}, {3, ".2"}}},
    };
    for (const Case& c : cases) {
        testing::TestDir dir("orv-log-writer-");
        const std::string path = (dir.path() / "x.log").string();
        const auto content = [](const std::string& suffix) { return "was x.log" + suffix + "\n"; };
        dir.write("x.log", content(""));
        for (int i : c.before)
            dir.write("x.log." + std::to_string(i), content("." + std::to_string(i)));
        log::LogWriter writer(path, {1000, 3});
        writer.rotate();
        writer.close();
        for (int i = 1; i <= 3; ++i) {
            const std::string kept = path + "." + std::to_string(i);
            const auto from = c.after.find(i);
            if (from == c.after.end()) {
                EXPECT_FALSE(std::filesystem::exists(kept)) << kept;
            } else {
                EXPECT_EQ(readFile(kept), content(from->second)) << kept;
            }
        }
        EXPECT_EQ(readFile(path), "");
    }
}

TEST(LogWriter, LinesFromManyThreadsStayWholeAcrossRotations) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "orv_core.log").string();
    const int backups = 200, threads = 4, perThread = 2000;
    log::LogWriter writer(path, {4096, backups});
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&writer, t] {
            for (int i = 0; i < perThread; ++i) {
                writer.append("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
                if (i % 100 == 0) writer.flush();
            }
        });
    }
    for (std::thread& w : workers) w.join();
    writer.close();
    std::vector<int> next(threads, 0);
    const std::regex shape(R"(thread (\d) line (\d+))");
    for (const std::string& line : lines(allKept(path, backups))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "thread " << t;  // each thread's order kept
    }
    EXPECT_EQ(next, std::vector<int>(threads, perThread));
}

// The rollover is decided on the file's own size, as RotatingFileHandler seeks to its end:
// another writer's lines count, and after a truncation (logrotate's copytruncate) the nearly
// empty file is not moved over the newest kept one.
TEST(LogWriter, DecidesOnTheFilesOwnSize) {
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
        std::string kept;  // orv_core.log.1 afterwards; empty: none
        std::string live;
    };
    const std::string first(59, 'a'), second(19, 'b');
    const std::string other(30, 'o');
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&) {}, "", first + "\n" + second + "\n"},
        {"another writer appends",
         [](const std::string& path) {
             std::ofstream(path, std::ios::app) << std::string(29, 'o') << "\n";
         },
         first + "\n" + other.substr(1) + "\n", second + "\n"},
        {"truncated", [](const std::string& path) { std::filesystem::resize_file(path, 0); }, "",
         second + "\n"},
    };
    for (const Case& c : cases) {
        testing::TestDir dir("orv-log-writer-");
        const std::string path = (dir.path() / "orv_core.log").string();
        dir.write("orv_core.log.1", "kept\n");
        log::LogWriter writer(path, {100, 2});
        writer.append(first + "\n");
        writer.flush();
        c.change(path);
        writer.append(second + "\n");  // 20 more: past 100 only with the other writer's 30
        writer.close();
        EXPECT_EQ(readFile(path + ".1"), c.kept.empty() ? "kept\n" : c.kept) << c.name;
        EXPECT_EQ(readFile(path), c.live) << c.name;
    }
}

// RotatingFileHandler adds the record's length in characters to the file's length in bytes.
TEST(LogWriter, MeasuresARecordInCharacters) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "x.log").string();
    log::LogWriter writer(path, {100, 2});
    writer.append(std::string(59, 'a') + "\n");
    std::string accented;
    for (int i = 0; i < 25; ++i) accented += "\xC3\xA9";
    writer.append(accented + "\n");  // 51 bytes, 26 characters: 86 of 100
    writer.writeRecords(accented + "\n", std::vector<std::size_t>{51});
    writer.close();
    EXPECT_EQ(readFile(path + ".1"), std::string(59, 'a') + "\n" + accented + "\n");
    EXPECT_EQ(readFile(path), accented + "\n");
}

// A rollover that Python's handler asked for is not made again once another thread's records
// rotated the file first: it would move a nearly empty file over the newest kept one.
TEST(LogWriter, ARotationAskedForIsSkippedWhenTheFileRotatedSince) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "x.log").string();
    log::LogWriter writer(path, {1000, 3});
    writer.append("first\n");
    const std::uint64_t seen = writer.state().rotations;
    writer.rotate();  // another thread's
    writer.append("second\n");
    writer.rotate(seen);
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
    writer.rotate(writer.state().rotations);
    writer.close();
    EXPECT_EQ(readFile(path + ".2"), "first\n");
    EXPECT_EQ(readFile(path + ".1"), "second\n");
}

// With no backups RotatingFileHandler renames nothing: at each record past maxBytes it closes
// the file and opens its path again, so a file deleted or moved away is made anew, and an
// empty one too (reopening it pushes no kept file out).
TEST(LogWriter, WithNoBackupsReopensThePathAtEachRecordPastTheLimit) {
    struct Case {
        const char* name;
        std::string first;  // written before the change
        void (*change)(const std::string& path);
        std::string next;   // appended after it
        std::string live;   // the file at the path afterwards; empty: none
        std::string moved;  // "x.log.moved" afterwards; empty: none
    };
    const std::string full(99, 'f'), second = "second\n", huge(120, 'h');
    const auto remove = [](const std::string& path) { std::filesystem::remove(path); };
    const auto move = [](const std::string& path) {
        std::filesystem::rename(path, path + ".moved");
    };
    const auto moveAndLinkNull = [](const std::string& path) {
        std::filesystem::rename(path, path + ".moved");
        std::filesystem::create_symlink("/dev/null", path);
    };
    const std::vector<Case> cases = {
        {"nothing", full + "\n", [](const std::string&) {}, second, full + "\n" + second, ""},
        {"deleted", full + "\n", remove, second, second, ""},
        {"moved", full + "\n", move, second, second, full + "\n"},
        {"deleted under the limit", "short\n", remove, second, "", ""},
        {"deleted while empty", "", remove, huge + "\n", huge + "\n", ""},
        // no regular file at the path any more: it is not opened, the lines go on
        {"moved, /dev/null in its place", full + "\n", moveAndLinkNull, second, "",
         full + "\n" + second},
    };
    // The second name holds "\udcff" as the binding gives it; on disk it is the byte 0xFF.
    for (const char* name : {"x.log", "x\xED\xB3\xBF.log"}) {
        for (const Case& c : cases) {
            testing::TestDir dir("orv-log-writer-");
            const std::string path = (dir.path() / name).string();
            const std::string onDisk = pysem::fsEncode(path);
            log::LogWriter writer(path, {100, 0});
            writer.append(c.first);
            writer.flush();
            c.change(onDisk);
            writer.append(c.next);
            writer.close();
            EXPECT_EQ(std::filesystem::exists(onDisk) ? readFile(onDisk) : "", c.live) << c.name;
            EXPECT_EQ(c.moved.empty() ? "" : readFile(onDisk + ".moved"), c.moved) << c.name;
            EXPECT_FALSE(std::filesystem::exists(onDisk + ".1")) << c.name;
        }
    }
}

// Python's shouldRollover is answered by the writer, on the same rule it rotates by.
TEST(LogWriter, AnswersWhetherARecordIsDueToRotateTheFile) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "x.log").string();
    log::LogWriter kept(path, {100, 2});
    EXPECT_FALSE(kept.rotationDueFor(150));  // an empty file pushes no kept file out
    kept.append(std::string(59, 'a') + "\n");
    EXPECT_FALSE(kept.rotationDueFor(39));
    EXPECT_EQ(kept.rotationDueFor(40), std::optional<std::uint64_t>(0));
    kept.rotate();
    kept.append("b\n");
    EXPECT_EQ(kept.rotationDueFor(98), std::optional<std::uint64_t>(1));
    kept.close();

    log::LogWriter none((dir.path() / "y.log").string(), {100, 0});
    EXPECT_EQ(none.rotationDueFor(150), std::optional<std::uint64_t>(0));
    EXPECT_FALSE(none.rotationDueFor(99));
}

TEST(LogWriter, NeverRotatesWhatIsNoRegularFile) {
    testing::TestDir dir("orv-log-writer-");
    const std::filesystem::path link = dir.path() / "x.log";
    std::filesystem::create_symlink("/dev/null", link);
    log::LogWriter writer(link.string(), {10, 2});
    for (int i = 0; i < 5; ++i) writer.append(numbered(i));
    writer.close();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(link.string() + ".1"));
}

// A file that takes no more bytes (here the file-size limit, as a full disk would refuse
// them, after cutting a line part-way): each call that meets the refusal raises it, the lines
// wait in order, the file is not rotated while they wait, and once the file takes lines again
// the cut line is finished where it began, before the rotation they held back.
// Files of this process take no byte past `bytes` while it lives, as a full disk takes none.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction quiet {};
        quiet.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &quiet, &signalBefore_);
        ::getrlimit(RLIMIT_FSIZE, &before_);
        const rlimit full{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &full);
    }
    ~FileSizeLimit() { lift(); }
    void lift() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::sigaction(SIGXFSZ, &signalBefore_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    struct sigaction signalBefore_ {};
};

TEST(LogWriter, HoldsBackWhatTheFileWillNotTakeAndWritesItOnceItTakes) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "x.log").string();
    log::LogWriter writer(path, {20, 2});
    writer.append("first\n");
    writer.flush();

    FileSizeLimit full(8);  // "first\nse" fits, no more
    writer.append("second\n");
    try {
        writer.flush();
        ADD_FAILURE() << "a write the file refused passed for written";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnoValue(), EFBIG);
    }
    EXPECT_THROW(writer.append("third is longer\n"), OSError);  // due to rotate, held back
    EXPECT_THROW(writer.flush(), OSError);
    EXPECT_FALSE(std::filesystem::exists(path + ".1"));

    full.lift();
    writer.append("fourth\n");
    writer.flush();
    EXPECT_EQ(readFile(path + ".1"), "first\nsecond\nthird is longer\n");
    EXPECT_EQ(readFile(path), "fourth\n");
}

// A rotation made by someone else (the host's) waits for what the file holds back, as the
// writer's own does; a close then throws it away, and says how many records it lost: each one
// that did not reach the file whole, the one a short write cut included.
TEST(LogWriter, ACloseCountsEveryRecordItThrowsAway) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "x.log").string();
    log::LogWriter writer(path, {});
    FileSizeLimit full(10);  // "one\n" and the first 6 bytes of the next record
    writer.append("one\n");
    const std::string batch = "two is cut\nthree\nfour\n";
    const std::size_t ends[] = {11, 17, 22};
    EXPECT_THROW(writer.writeRecords(batch, ends), OSError);
    writer.append("five\n");
    EXPECT_THROW(writer.flush(), OSError);
    EXPECT_FALSE(writer.readyToRotate());
    try {
        writer.close();
        ADD_FAILURE() << "lines thrown away passed for written";
    } catch (const OSError& e) {
        EXPECT_NE(std::string(e.what()).find("(4 records dropped, 0 bytes wait"), std::string::npos)
            << e.what();
    }
    full.lift();
    EXPECT_EQ(readFile(path), "one\ntwo is");
    writer.append("six\n");
    EXPECT_TRUE(writer.readyToRotate());
    EXPECT_EQ(readFile(path), "one\ntwo issix\n");
}

// Only lines a file refuses are bounded: a record of any size goes to a file that takes it.
TEST(LogWriter, WritesARecordLargerThanWhatMayBeHeldBack) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "x.log").string();
    log::LogWriter writer(path, {});
    const std::string huge = std::string(5 << 20, 'h') + "\n";
    writer.append("before\n");
    writer.append(huge);
    writer.flush();
    EXPECT_EQ(readFile(path), "before\n" + huge);
}

TEST(LogWriter, AppendsAfterCloseAndToAnExistingFile) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = dir.write("x.log", "earlier\n");
    log::LogWriter writer(path, {});
    writer.append("one\n");
    writer.close();
    EXPECT_TRUE(writer.closed());
    writer.append("two\n");  // reopened, as Python's file handler reopens after close()
    writer.flush();
    EXPECT_EQ(readFile(path), "earlier\none\ntwo\n");
    EXPECT_THROW(log::LogWriter((dir.path() / "missing" / "x.log").string(), {}), OSError);
}

// A writer closed in favour of a newer one of the same file (its handler replaced while
// threads still hold lines gathered for it): whatever reaches it afterwards, by any of the
// ways lines reach a writer, is written once by the newer one, after what it gathered itself,
// and the file is not opened a second time beside the newer writer.
TEST(LogWriter, AWriterClosedIntoANewerOneHandsOnWhatStillReachesIt) {
    using HandOn = void (*)(log::LogWriter&, const std::string&);
    const std::vector<std::pair<const char*, HandOn>> ways = {
        {"append", [](log::LogWriter& w, const std::string& l) { w.append(l); }},
        {"appendRecords",
         [](log::LogWriter& w, const std::string& l) {
             const std::vector<std::size_t> ends = {l.size()};
             w.appendRecords(l, ends);
         }},
        {"writeRecords",
         [](log::LogWriter& w, const std::string& l) {
             const std::vector<std::size_t> ends = {l.size()};
             w.writeRecords(l, ends);
         }},
    };
    for (const auto& [name, handOn] : ways) {
        testing::TestDir dir("orv-log-writer-");
        const std::string path = (dir.path() / "x.log").string();
        auto old = std::make_shared<log::LogWriter>(path, log::RotationLimits{});
        auto newer = std::make_shared<log::LogWriter>(path, log::RotationLimits{});
        auto newest = std::make_shared<log::LogWriter>(path, log::RotationLimits{});
        old->append("gathered by the old one\n");
        newer->append("gathered by the newer one\n");
        old->close(newer);
        newer->close(newest);
        handOn(*old, "late 1\n");
        handOn(*old, "late 2\n");
        old->flush();  // what the old one was handed must not wait for the newest one's flush
        EXPECT_EQ(readFile(path),
                  "gathered by the old one\ngathered by the newer one\nlate 1\nlate 2\n")
            << name;
        EXPECT_TRUE(old->closed() && newer->closed() && !newest->closed()) << name;
        old->close();  // its handler closed again: the newest one stays open
        EXPECT_FALSE(newest->closed()) << name;
    }
}

// Successors only lead forward: a writer made earlier, or the writer itself, is none, so that
// no chain comes back on itself; the closed writer then reopens the file for a late line.
TEST(LogWriter, OnlyAWriterMadeLaterIsASuccessor) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "x.log").string();
    auto earlier = std::make_shared<log::LogWriter>(path, log::RotationLimits{});
    auto later = std::make_shared<log::LogWriter>(path, log::RotationLimits{});
    later->close(earlier);
    earlier->close(later);  // refused above, so this one may hand on to it
    later->append("reopened\n");
    later->flush();
    EXPECT_FALSE(later->closed());
    earlier->append("handed on\n");
    earlier->flush();
    EXPECT_TRUE(earlier->closed());
    later->close(later);
    later->append("again\n");
    later->flush();
    EXPECT_EQ(readFile(path), "reopened\nhanded on\nagain\n");
}

// The lines gathered before the fork are the parent's, written when it writes next; the fork
// itself writes nothing.
TEST(LogWriter, AForkWritesGatheredLinesOnceAndLeavesTheChildAWorkingWriter) {
    testing::TestDir dir("orv-log-writer-");
    const std::string path = (dir.path() / "x.log").string();
    log::LogWriter writer(path, {});
    writer.append("gathered before the fork\n");  // not flushed yet
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writer.append("child\n");
        writer.flush();  // a writer left locked by the fork would hang here
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    writer.append("parent\n");
    writer.flush();
    EXPECT_EQ(readFile(path), "child\ngathered before the fork\nparent\n");
}

TEST(LogLine, IsWhatPythonsFormatterWritesWithTheLibraryFormat) {
    std::string line;
    log::appendLine(line, "BeamMgr.QuarnCora", log::WARNING, "50% done \xC2\xB0");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - BeamMgr\.QuarnCora )"
                         R"(\[WARNING\] 50% done \xC2\xB0\n)")))
        << line;
}

}  // namespace
}  // namespace orv
