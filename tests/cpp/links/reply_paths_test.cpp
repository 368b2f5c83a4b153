// Each framing's way of taking a reply, against a scripted stream whose pauses are virtual:
// a pause is what a read's wait must outlast before the next piece comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>

#include "link_test_env.hpp"
#include "orv/links/reply_reader.hpp"

namespace orv {
namespace {

using testing::LinkTest;

constexpr double kTimeout = 1.0;

// What the instrument sends: each piece after a pause; an empty piece ends the stream.
struct Piece {
    double pause;
    std::string data;
};

class ScriptedSource : public ReplySource {
public:
    explicit ScriptedSource(std::vector<Piece> pieces, double trip = 0.0)
        : pieces_(pieces.begin(), pieces.end()), trip_(trip) {}

    std::string read(double seconds) override {
        waits.push_back(seconds);
        if (ended_ || pieces_.empty()) return {};
        Piece& next = pieces_.front();
        if (next.pause > seconds) {  // the wait ends before the piece comes
            next.pause -= seconds;
            return {};
        }
        std::string data = std::move(next.data);
        pieces_.pop_front();
        ended_ = data.empty();
        return data;
    }
    bool ended() const override { return ended_; }
    double roundTrip() override { return trip_; }
    // Pieces of the next reply, sent once the next command went out.
    void then(std::vector<Piece> pieces) {
        pieces_.insert(pieces_.end(), pieces.begin(), pieces.end());
    }

    std::vector<double> waits;  // what each read was allowed to wait

private:
    std::deque<Piece> pieces_;
    double trip_;
    bool ended_ = false;
};

ReplyFraming framedBy(ReplyFraming::End end, ReplyFraming::Echo echo = ReplyFraming::Echo::None,
                      std::string prompt = {}) {
    ReplyFraming framing = ReplyFraming::ending(end);
    framing.echo = echo;
    framing.prompt = std::move(prompt);
    return framing;
}

class ReplyPathTest : public LinkTest {
protected:
    HeardReply await(ReplyReader& reader, ScriptedSource& source,
                     std::string_view command = "Q\r\n") {
        ReplyRules rules;
        rules.timeout = kTimeout;
        rules.bound = 10 * kTimeout;
        return reader.await(source, command, rules);
    }
    log::Logger logger_{"Comm"};
};

struct PathCase {
    const char* name;
    ReplyFraming framing;
    std::vector<Piece> pieces;
    HeardReply::Kind kind;
    std::string answer;
};

// What each framing takes from the same kinds of stream: a pause never ends an open line or
// document, and only unended text framed (or shown) as such ends at a quiet gap.
TEST_F(ReplyPathTest, EachFramingTakesItsOwnShapeOfReply) {
    using End = ReplyFraming::End;
    using Echo = ReplyFraming::Echo;
    using Kind = HeardReply::Kind;
    const ReplyFraming lines = ReplyFraming::lines();
    const ReplyFraming guessed = ReplyFraming::guessed();
    const PathCase cases[] = {
        {"line: a pause inside the line",
         lines,
         {{0, "A 1"}, {0.12, "2\r\n"}},
         Kind::Answer,
         "A 12\r\n"},
        {"line: the lines after it are no part of it",
         lines,
         {{0, "A\r\nB\r\n"}},
         Kind::Answer,
         "A\r\n"},
        {"line: no line end by the silence", lines, {{0, "A 1"}}, Kind::PassedOver, ""},
        {"line: the peer's close ends the line",
         lines,
         {{0, "A 1"}, {0.01, ""}},
         Kind::Answer,
         "A 1\n"},
        {"line: a line like the command, where none is echoed",
         lines,
         {{0, "Q\r\n"}},
         Kind::Answer,
         "Q\r\n"},
        {"line: a declared echo is never the answer",
         framedBy(End::Line, Echo::BeforeAnswer),
         {{0, "Q\r\n"}, {0.5, "A\r\n"}},
         Kind::Answer,
         "A\r\n"},
        {"line: an echo as the only answer",
         framedBy(End::Line, Echo::IsAnswer),
         {{0, "Q\r\n"}},
         Kind::Answer,
         "Q\r\n"},
        {"result: status lines before it",
         ReplyFraming::jsonResults(),
         {{0, "busy\r\n"}, {0.2, "{\"RetCode\": 0}\r\n"}},
         Kind::Answer,
         "{\"RetCode\": 0}"},
        {"result: status lines alone",
         ReplyFraming::jsonResults(),
         {{0, "busy\r\n"}},
         Kind::PassedOver,
         ""},
        {"quiet: text whole at a gap",
         framedBy(End::Quiet),
         {{0, "A"}, {0.01, " 1"}},
         Kind::Answer,
         "A 1"},
        {"quiet: its prompt ends it at once",
         framedBy(End::Quiet, Echo::None, "> "),
         {{0, "A 1\r\n> "}},
         Kind::Answer,
         "A 1\r\n"},
        {"quiet: a declared echo is left out",
         framedBy(End::Quiet, Echo::BeforeAnswer),
         {{0, "Q\r\nA 1"}},
         Kind::Answer,
         "A 1"},
        {"guess: a pause inside the line",
         guessed,
         {{0, "A 1"}, {0.12, "2\r\n"}},
         Kind::Answer,
         "A 12\r\n"},
        {"guess: a pause before a document's closing brace",
         guessed,
         {{0, "{\r\n  \"A\": [1, 2]\r\n"}, {0.2, "}\r\n"}},
         Kind::Answer,
         "{\r\n  \"A\": [1, 2]\r\n}"},
        {"guess: a listing sent at once", guessed, {{0, "A\r\nB\r\n"}}, Kind::Answer, "A\r\nB\r\n"},
        {"guess: unended text at the silence", guessed, {{0, "A 1"}}, Kind::Answer, "A 1"},
        {"guess: an echo and then the silence", guessed, {{0, "Q\r\n"}}, Kind::Answer, "Q\r\n"},
        {"guess: an echo and then the answer",
         guessed,
         {{0, "Q\r\n"}, {0.3, "A\r\n"}},
         Kind::Answer,
         "A\r\n"},
        {"guess: the peer's close after unended text",
         guessed,
         {{0, "A 1"}, {0.01, ""}},
         Kind::Answer,
         "A 1\n"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyReader reader(logger_, c.framing);
        ScriptedSource source(c.pieces);
        const HeardReply heard = await(reader, source);
        EXPECT_EQ(heard.kind, c.kind);
        EXPECT_EQ(heard.answer, c.answer);
    }
}

// A link nobody framed learns what its instrument does, so that only the first reply of a
// shape pays the wait that guessing costs.
TEST_F(ReplyPathTest, AGuessPaysItsWaitOnceAndNeverCostsAnAnswer) {
    ReplyReader reader(logger_, ReplyFraming::guessed());
    ReplyRules rules;
    rules.timeout = kTimeout;

    // Unended text: the first waits out the silence, later ones end at a quiet gap.
    ScriptedSource unended({{0, "A 1"}});
    EXPECT_EQ(reader.await(unended, "Q\r\n", rules).answer, "A 1");
    unended.then({{0, "A 2"}});
    unended.waits.clear();
    EXPECT_EQ(reader.await(unended, "Q\r\n", rules).answer, "A 2");
    ASSERT_GE(unended.waits.size(), 2u);  // the read that brought it, then the quiet gap
    EXPECT_LE(*std::max_element(unended.waits.begin() + 1, unended.waits.end()),
              reply_paths::kQuietGap);

    // An echo is an acknowledgement only from an instrument not yet seen to answer after it.
    ReplyReader console(logger_, ReplyFraming::guessed());
    ScriptedSource echoes({{0, "Q\r\nA\r\n"}});
    EXPECT_EQ(console.await(echoes, "Q\r\n", rules).answer, "A\r\n");
    echoes.then({{0, "Q\r\n"}});  // its answer later than the time-out
    EXPECT_EQ(console.await(echoes, "Q\r\n", rules).kind, HeardReply::Kind::Silence);

    // A prompt: the first costs the silence, then its text ends the answer at once.
    ReplyReader prompted(logger_, ReplyFraming::guessed());
    ScriptedSource prompts({{0, "A\r\n> "}});
    EXPECT_EQ(prompted.await(prompts, "Q\r\n", rules).answer, "A\r\n");
    prompts.then({{0, "B\r\n> "}});
    prompts.waits.clear();
    EXPECT_EQ(prompted.await(prompts, "Q\r\n", rules).answer, "B\r\n");
    EXPECT_EQ(prompts.waits.size(), 1u);  // only the read that brought it
}

// On a far path a Nagle peer's text pauses for a round trip where it held a segment back:
// such a pause ends no answer, and a line paused before a command is not taken for a prompt.
TEST_F(ReplyPathTest, APauseOfTheFarPathsRoundTripEndsNothing) {
    const double trip = 0.06;
    const double pause = 0.08;  // past the quiet gap, within what the path may hold back
    ASSERT_GT(pause, reply_paths::kQuietGap);
    ReplyRules rules;
    rules.timeout = kTimeout;
    {
        SCOPED_TRACE("a console's unended answer, its end declared by quiet");
        ReplyReader reader(logger_, framedBy(ReplyFraming::End::Quiet));
        ScriptedSource source({{0, "A"}, {pause, " 1"}}, trip);
        EXPECT_EQ(reader.await(source, "Q\r\n", rules).answer, "A 1");
    }
    {
        SCOPED_TRACE("unended answers where nobody framed the link");
        ReplyReader reader(logger_, ReplyFraming::guessed());
        ScriptedSource source({{0, "A 0"}}, trip);
        EXPECT_EQ(reader.await(source, "Q\r\n", rules).answer, "A 0");  // learnt: ends no line
        source.then({{0, "A"}, {pause, " 1"}});
        EXPECT_EQ(reader.await(source, "Q\r\n", rules).answer, "A 1");
    }
    {
        SCOPED_TRACE("a heartbeat paused before a command");
        ReplyReader reader(logger_, ReplyFraming::guessed());
        ScriptedSource source({{0, "A 0\r\n"}}, trip);
        EXPECT_EQ(reader.await(source, "Q\r\n", rules).answer, "A 0\r\n");
        reader.settle(source, kTimeout);  // the look behind the first answer finds no rest
        source.then({{0, "A 1\r\n"}});
        EXPECT_EQ(reader.await(source, "Q\r\n", rules).answer, "A 1\r\n");
        source.then({{0, "HB "}, {pause, "ok\r\n"}});  // a heartbeat, once no command waits
        reader.settle(source, kTimeout);
        source.then({{0, "A 2\r\n"}});
        EXPECT_EQ(reader.await(source, "Q\r\n", rules).answer, "A 2\r\n");
    }
}

// What follows an answer under Nagle arrives after the next command has gone out: once the
// connection has shown it, the next command waits a couple of round trips for it first.
TEST_F(ReplyPathTest, ARestAfterTheAnswerIsWaitedForBeforeTheNextCommand) {
    const double trip = 0.004;
    ReplyFraming status = ReplyFraming::lines();
    status.statusLine = true;
    ReplyFraming prompt = ReplyFraming::lines();
    prompt.prompt = "> ";
    struct Case {
        const char* name;
        ReplyFraming framing;
        std::string rest;
    };
    const Case cases[] = {
        {"a status line shown", ReplyFraming::guessed(), "READY\r\n"},
        {"a prompt shown", ReplyFraming::guessed(), "> "},
        {"a status line declared", status, "READY\r\n"},
        {"a prompt declared", prompt, "> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyReader reader(logger_, c.framing);
        ReplyRules rules;
        rules.timeout = kTimeout;
        ScriptedSource source({}, trip);
        for (int n = 0; n < 4; ++n) {
            source.waits.clear();
            if (n > 0) reader.settle(source, kTimeout);
            // Once the rest is known, waiting for it costs no quiet gap.
            if (n > 1) {
                EXPECT_LT(*std::max_element(source.waits.begin(), source.waits.end()),
                          reply_paths::kQuietGap);
            }
            // The answer comes once the command has gone out, its rest a round trip later.
            source.then({{0.001, "A " + std::to_string(n) + "\r\n"}});
            const HeardReply heard = reader.await(source, "Q\r\n", rules);
            EXPECT_EQ(heard.answer, "A " + std::to_string(n) + "\r\n");
            source.then({{trip, c.rest}});
        }
    }
}

// Where nobody framed the link, what came while no command waited, met again ahead of an
// answer, and what an echoing instrument sends before a command's echo (a late answer of the
// one before), are no answer of the command; alone before the silence, such a line is its
// answer after all (a guess costs the wait, never an answer).
TEST_F(ReplyPathTest, WhatMayBeOlderThanTheAnswerIsPassedOverUnlessTheSilenceFollowsIt) {
    ReplyReader reader(logger_, ReplyFraming::guessed());
    ReplyRules rules;
    rules.timeout = kTimeout;
    const double trip = 0.001;
    ScriptedSource status({{0, "A 0\r\n"}, {trip, "STATUS\r\n"}}, trip);
    EXPECT_EQ(reader.await(status, "Q 0\r\n", rules).answer, "A 0\r\n");
    reader.settle(status, kTimeout);  // the rest came in the look behind the answer
    status.then({{3 * trip, "STATUS\r\nA 1\r\nSTATUS\r\n"}});  // later than that, the next
    reader.settle(status, kTimeout);
    EXPECT_EQ(reader.await(status, "Q 1\r\n", rules).answer, "A 1\r\n");
    reader.settle(status, kTimeout);
    status.then({{0, "STATUS\r\n"}});
    EXPECT_EQ(reader.await(status, "Q 2\r\n", rules).answer, "STATUS\r\n");

    ReplyReader console(logger_, ReplyFraming::guessed());
    ScriptedSource echoes({{0, "Q 0\r\n"}});
    EXPECT_EQ(console.await(echoes, "Q 0\r\n", rules).answer, "Q 0\r\n");
    echoes.then({{0, "A 0\r\nQ 1\r\n"}});  // the first answer late, and the second's echo
    EXPECT_NE(console.await(echoes, "Q 1\r\n", rules).kind, HeardReply::Kind::Answer);
    echoes.then({{0, "Q 2\r\nA 2\r\n"}});
    EXPECT_EQ(console.await(echoes, "Q 2\r\n", rules).answer, "A 2\r\n");
}

// Lines passed over do not keep a wait alive: a detector that sends status lines while a
// command goes unanswered ends the wait within its bound.
TEST_F(ReplyPathTest, LinesPassedOverDoNotRestartTheSilence) {
    setClock(nullptr);  // the silence is real time here
    ReplyReader reader(logger_, ReplyFraming::jsonResults());
    ReplyRules rules;
    rules.timeout = 0.1;
    rules.bound = 10.0;  // only the silence may end it in time
    // A status line every 20 ms.
    class StatusSource : public ReplySource {
        std::string read(double seconds) override {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.02)));
            return seconds >= 0.02 ? "STATUS measuring\r\n" : "";
        }
    } status;
    const Stopwatch took;
    EXPECT_EQ(reader.await(status, "MEAS?\n", rules).kind, HeardReply::Kind::PassedOver);
    EXPECT_LT(took.seconds(), 0.5);
}

// Unended text that keeps coming before a command (a peer printing a character now and then,
// each within the quiet gap) holds the command back one time-out at most: on a near path, and
// on a far one, where the gap outlasts a slower trickle; before the first command (a banner
// printed slowly), the time-out of the command to go out.
TEST_F(ReplyPathTest, TextStillArrivingHoldsTheNextCommandBackOneTimeOutAtMost) {
    setClock(nullptr);  // the wait is real time here
    // A character at once, then one every `every` seconds for `lasting` seconds.
    class TrickleSource : public ReplySource {
    public:
        TrickleSource(double every, double trip) : every_(every), trip_(trip) {}
        std::string read(double seconds) override {
            if (std::exchange(first_, false)) return ".";
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, every_)));
            return seconds >= every_ && began_.seconds() < lasting_ ? "." : "";
        }
        double roundTrip() override { return trip_; }

    private:
        const double lasting_ = 3.0;
        const Stopwatch began_;
        const double every_;
        const double trip_;
        bool first_ = true;
    };
    struct Case {
        const char* name;
        double every;
        double trip;
        bool answeredBefore;
    };
    const Case cases[] = {{"near path", 0.02, 0.0, true},
                          {"far path", 0.1, 0.06, true},
                          {"before the first command", 0.02, 0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyReader reader(logger_, ReplyFraming::guessed());
        ReplyRules rules;
        rules.timeout = 0.2;
        if (c.answeredBefore) {
            ScriptedSource answer({{0, "A 0\r\n"}});
            EXPECT_EQ(reader.await(answer, "Q\r\n", rules).answer, "A 0\r\n");
        }
        TrickleSource trickle(c.every, c.trip);
        const Stopwatch took;
        reader.settle(trickle, rules.timeout);
        EXPECT_LT(took.seconds(), 1.0);  // the look behind the answer, a time-out and a gap
    }
}

// A command written three times owes two answers, which the instrument sends one measurement
// apart: each has a window of its own, so the second, later than one window from the first
// wait, is waited for too. One still owed when the next command goes out is no answer of it.
// The windows stay as long as the slowest the instrument has been, until one closes with
// nothing: that ends the debt.
TEST_F(ReplyPathTest, EachOwedAnswerHasAWindowOfItsOwn) {
    const auto result = [](int n) {
        return R"({"RetCode": 0, "RetData": [)" + std::to_string(n) + "]}";
    };
    ReplyReader reader(logger_, ReplyFraming::jsonResults());
    reader.owe(2, "Q\n", 0.3, 0.2);  // a window of 0.4 s each
    ScriptedSource source({{0.35, result(0) + "\n"}, {0.35, result(0) + "\n"}});
    reader.settle(source, kTimeout);
    EXPECT_EQ(reader.owed(), 0);

    reader.owe(1, "Q\n", 0.0, 0.2);  // answered at once, but the instrument has been slower
    source.then({{0.01, result(0) + "\n"}, {0.01, result(1) + "\n"}});
    EXPECT_EQ(await(reader, source).answer, result(1));
    EXPECT_EQ(reader.owed(), 0);

    reader.owe(1, "Q\n", 0.0, 0.001);
    source.then({{0.25, result(2) + "\n"}});
    reader.settle(source, kTimeout);
    EXPECT_EQ(reader.owed(), 0);

    reader.owe(1, "Q\n", 0.0, 0.001);
    source.then({{0.5, result(3) + "\n"}});
    reader.settle(source, kTimeout);  // the window closes before it comes
    EXPECT_EQ(reader.owed(), 0);
    EXPECT_EQ(await(reader, source).answer, result(3));

    reader.owe(1, "Q\n", 0.0, 0.001);  // a pace no longer known: a window of a time-out
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    source.then({{0.01, result(4) + "\n"}});
    EXPECT_EQ(await(reader, source).answer, result(4));
}

// A blank line costs the pause only when nothing else came with it.
TEST_F(ReplyPathTest, ABlankLinePausesOnlyWhenAlone) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::size_t pauses;
        std::string answer;
    };
    const Case cases[] = {
        {"with the answer", {{0, "\r\nA\r\n"}}, 0, "A\r\n"},
        {"alone, then the answer", {{0, "\r\n"}, {0.05, "A\r\n"}}, 1, "A\r\n"},
        {"three alone", {{0, "\r\n"}, {0.05, "\r\n"}, {0.05, "\r\n"}}, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock_->clearSleeps();
        ReplyReader reader(logger_, ReplyFraming::lines());
        ScriptedSource source(c.pieces);
        ReplyRules rules;
        rules.timeout = kTimeout;
        rules.blankAnswers = 3;
        rules.blankPause = 0.01;
        const HeardReply heard = reader.await(source, "Q\r\n", rules);
        EXPECT_EQ(heard.kind, HeardReply::Kind::Answer);
        EXPECT_EQ(heard.answer, c.answer);
        EXPECT_EQ(clock_->sleeps().size(), c.pauses);
    }
}

}  // namespace
}  // namespace orv
