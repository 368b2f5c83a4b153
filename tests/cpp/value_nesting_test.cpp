/*
 * Checks that walking a very deep value either finishes or raises RecursionError instead of
 * running off the stack. One helper builds nested lists, another runs work on a thread with a
 * chosen stack size, and a counter sorts six walks into done and refused. The tests run those
 * walks on the default stack, where none may be refused, and on small ones, where some may.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <utility>

#include "orv/json/json.hpp"
#include "orv/pysem/nesting.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"

namespace orv {
namespace {

// The innermost empty list counts as a level, so 3 gives [[[]]]. Moving the value into its holder
// avoids copying the whole chain at every step.
Value nestedLists(int levels) {
    Value v = Value::list({});
    for (int i = 1; i < levels; ++i) {
        ValueList holder;
        holder.push_back(std::move(v));
        v = Value(std::move(holder));
    }
    return v;
}

// Runs `work` on a thread of `stack_bytes`; a walk running off that stack ends the process.
void onStackOf(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
    pthread_t thread;
    // pthread_create needs a plain function pointer, so the lambda captures nothing and receives
    // the work through its void pointer argument.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    // Joining before returning keeps the caller's function and the locals it refers to alive while
    // the thread uses them.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Each walk of a value as deep as the core builds: done, or refused with RecursionError.
struct WalkAnswers {
    int done = 0, refused = 0;
    void walk(const std::function<void()>& w) {
        try {
            w();
            ++done;
        } catch (const pysem::RecursionError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("maximum recursion depth exceeded", 0), 0u);
            ++refused;
        }
    }
};

WalkAnswers walkEveryWay(const Value& deep) {
    WalkAnswers answers;
    // Each level prints one opening and one closing bracket, so three levels give six characters.
    answers.walk([&] { EXPECT_EQ(pysem::repr(deep).size(), 2u * pysem::kDeepestValue); });
    answers.walk([&] { EXPECT_TRUE(deep == nestedLists(pysem::kDeepestValue)); });
    answers.walk([&] { EXPECT_TRUE(Value(deep).isList()); });
    answers.walk([&] {
        Value target = nestedLists(3);
        target = deep;
    });
    answers.walk([&] { json::dumps(deep); });
    answers.walk([&] { json::loads(json::dumps(deep)); });
    return answers;
}

TEST(ValueNesting, TheDeepestValueIsWalkedOnADefaultStack) {
    const Value deep = nestedLists(pysem::kDeepestValue);
    const WalkAnswers answers = walkEveryWay(deep);
    EXPECT_EQ(answers.refused, 0);
    // Nor is a deeper one read.
    EXPECT_ANY_THROW(json::loads(std::string(pysem::kDeepestValue + 2, '[') +
                                 std::string(pysem::kDeepestValue + 2, ']')));
}

TEST(ValueNesting, ASmallStackRefusesWalksItCannotTakeAndFreesAnyDepth) {
    for (std::size_t kib : {32, 64, 256}) {
        WalkAnswers answers;
        onStackOf(kib * 1024, [&] {
            answers = walkEveryWay(nestedLists(pysem::kDeepestValue));
            // Freed without recursion past a few levels, however deep it was made.
            Value deeper = nestedLists(200000);
        });
        // The counts start at zero, so a sum of 6 also shows that the thread ran and every walk
        // gave an answer.
        EXPECT_EQ(answers.done + answers.refused, 6) << kib;
        if (kib == 32) {
            EXPECT_GT(answers.refused, 0);
        }
    }
}

}  // namespace
}  // namespace orv
