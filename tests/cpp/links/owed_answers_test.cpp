// Which lines dropped before a command goes out pay what an earlier command still owes.
#include "orv/links/owed_answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// A command answered `answer` after one further write; then `pieces` were dropped unread, one
// read each, before the next command went out.
struct DroppedCase {
    const char* name;
    std::string answer;
    std::vector<std::string> pieces;
    int stillOwed;
};

TEST(OwedAnswers, OnlyTheAnswerTakenAgainPaysWhatIsOwedBeforeTheNextWrite) {
    const std::vector<DroppedCase> cases = {
        {"the repeat", "A 0\r\n", {"A 0\r\n"}, 0},
        {"the repeat over two reads", "A 0\r\n", {"A", " 0\r", "\n"}, 0},
        {"the repeat with other line ends and blanks", "A 0\r\n", {"  A 0 \r"}, 0},
        {"a heartbeat", "A 0\r\n", {"HB ok\r\n"}, 1},
        {"a heartbeat, then the repeat", "A 0\r\n", {"HB ok\r\nA 0\n"}, 0},
        {"the repeat not yet ended", "A 0\r\n", {"A 0"}, 1},
        {"a longer line that starts like it", "A 0\r\n", {"A 0 1\r\n"}, 1},
        {"a line much longer than the answer", "A 0\r\n", {std::string(5000, 'A') + "\r\n"}, 1},
        {"an empty answer and blank lines", "\r\n", {"\r\n\r\n\r\n"}, 1},
    };
    for (const DroppedCase& c : cases) {
        OwedAnswers owed;
        owed.owe(1, c.answer);
        for (const std::string& piece : c.pieces) owed.dropped(piece);
        EXPECT_EQ(owed.count(), c.stillOwed) << c.name;
    }
}

TEST(OwedAnswers, ALineBeganBeforeTheWriteEndsNothingAfterIt) {
    OwedAnswers owed;
    owed.owe(1, "A 0\r\n");
    owed.dropped("A 0");
    owed.writing(0);
    owed.dropped("\r\n");  // read as the next reply: the end of no line dropped unread
    EXPECT_EQ(owed.count(), 1);
    EXPECT_TRUE(owed.payWithAnswer());
    EXPECT_FALSE(owed.payWithAnswer());
}

TEST(OwedAnswers, EachRepeatPaysOneAndNothingIsPaidBeyondTheDebt) {
    OwedAnswers owed;
    owed.owe(2, "A 0\r\n");
    owed.dropped("A 0\r\nA 0\r\nA 0\r\n");
    EXPECT_EQ(owed.count(), 0);
    EXPECT_FALSE(owed.payWithAnswer());
    owed.owe(0, "B\r\n");  // answered at its first write: nothing owed, nothing to match
    owed.dropped("B\r\n");
    EXPECT_EQ(owed.count(), 0);
}

// A command written `writes` times; `before` was dropped before its first write and `between`
// before its last one; it took `answer`.
struct RetriedCase {
    const char* name;
    int writes;
    std::string before;
    std::string between;
    std::string answer;
    int owed;
};

TEST(OwedAnswers, AnAnswerDroppedBeforeTheCommandWentOutAgainIsOwedNoMore) {
    const std::vector<RetriedCase> cases = {
        {"nothing came between the writes", 2, "", "", "A 0\r\n", 1},
        {"the first write's answer", 2, "", "A 0\r\n", "A 0\r\n", 0},
        {"its answer among other lines", 2, "", "HB ok\r\n A 0 \r\nHB ok\r\n", "A 0\r\n", 0},
        {"another line only", 2, "", "HB ok\r\n", "A 0\r\n", 1},
        {"more such lines than writes", 2, "", "A 0\r\nA 0\r\n", "A 0\r\n", 0},
        {"one of two earlier writes", 3, "", "A 0\r\n", "A 0\r\n", 1},
        {"the same line before the first write", 2, "A 0\r\n", "", "A 0\r\n", 1},
        {"an empty answer and blank lines", 2, "", "\r\n\r\n", "\r\n", 1},
    };
    for (const RetriedCase& c : cases) {
        OwedAnswers owed;
        owed.dropped(c.before);
        for (int earlier = 0; earlier < c.writes; ++earlier) {
            if (earlier == c.writes - 1) owed.dropped(c.between);
            owed.writing(earlier);
        }
        owed.owe(c.writes - 1, c.answer);
        EXPECT_EQ(owed.count(), c.owed) << c.name;
    }
}

TEST(OwedAnswers, WhatCameBeforeAnEarlierCommandsAnswerPaysNothingOfALaterOne) {
    OwedAnswers owed;
    owed.writing(0);
    owed.dropped("A 0\r\n");
    owed.writing(1);
    owed.owe(0, "B\r\n");  // answered without owing: what came is forgotten with it
    owed.writing(0);
    owed.writing(1);
    owed.owe(1, "A 0\r\n");
    EXPECT_EQ(owed.count(), 1);
}

TEST(OwedAnswers, AnswersOfAStoppedCommandArePaidOnlyAfterALaterWrite) {
    OwedAnswers owed;
    owed.owe(1, "A 0\r\n");
    owed.oweUnheard(1);
    owed.dropped("A 0\r\nB\r\n");  // neither tells which answer it is
    owed.writing(0);
    EXPECT_EQ(owed.count(), 2);
    EXPECT_TRUE(owed.payWithAnswer());
    EXPECT_TRUE(owed.payWithAnswer());
    EXPECT_FALSE(owed.payWithAnswer());
}

}  // namespace
}  // namespace orv
