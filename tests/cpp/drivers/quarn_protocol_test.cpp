/*
 * Exercises the text and tree functions beneath the beamformer driver, without a device or a link.
 * Step tables are nested by chain, IC and step. tcChainLine writes one chain in the order given
 * and storeTcReply uses the same order to put a reply back, so steps that are read and sent again
 * keep their places. The configuration functions build, fill and copy the trees for each mode, and
 * parseReadback splits a sensor reply into blocks, one for each IC. Bad indexes and bad numbers
 * surface as Python's IndexError and ValueError.
 */
#include "orv/drivers/quarn/quarn_protocol.hpp"

#include <gtest/gtest.h>

#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {
namespace {

Value steps(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    return Value::list({a, b, c, d});
}

// One chain of four ICs whose slots hold 1s, 2s, 3s and 4s.
Value fourSlots() {
    return Value::list({Value::list(
        {steps(1, 1, 1, 1), steps(2, 2, 2, 2), steps(3, 3, 3, 3), steps(4, 4, 4, 4)})});
}

// Entry p names the IC that stands at position p of a line, so the first block belongs to IC 3.
const std::vector<std::int64_t> kReversed{3, 2, 1, 0};

TEST(QuarnTcLine, WritesEachIcInLineOrder) {
    Value one = Value::list({Value::list({steps(8, 6, 2, 11)})});
    // The first field follows the IC count of the chain: 1 here and 4 in the next line.
    EXPECT_EQ(tcChainLine(one, 0, {1}, {0}), "TC_MODULE_CTRL_ 1,0,8,6,2,11");
    EXPECT_EQ(tcChainLine(fourSlots(), 0, {4}, kReversed),
              "TC_MODULE_CTRL_ 4,0,4,4,4,4,3,3,3,3,2,2,2,2,1,1,1,1");
}

TEST(QuarnTcLine, RefusesWhatIsMissingOrNotANumber) {
    // The table has a single chain, so chain 1 is out of range. In the next check the order has
    // two entries for a chain of four ICs and runs out.
    EXPECT_THROW(tcChainLine(fourSlots(), 1, {4}, kReversed), IndexError);
    EXPECT_THROW(tcChainLine(fourSlots(), 0, {4}, {0, 1}), IndexError);
    // Text in the table must not reach the line, where a comma would add fields.
    Value text = Value::list({Value::list({Value::list({8, 6, 2, Value("11,0")})})});
    EXPECT_THROW(tcChainLine(text, 0, {1}, {0}), ValueError);
}

TEST(QuarnTcReply, StoresStepsIntoTheSlotEachPositionNames) {
    Value table = fourSlots();
    // Sixteen fields fill four ICs. Fields 1 to 4 go to slot 3, which the order names first, and
    // 13 to 16 go to slot 0. The surplus 99 is ignored.
    storeTcReply("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,99", table, {4}, kReversed);
    EXPECT_EQ(pysem::repr(table),
              "[[[13, 14, 15, 16], [9, 10, 11, 12], [5, 6, 7, 8], [1, 2, 3, 4]]]");
    // The line read back is the line the instrument sent.
    EXPECT_EQ(tcChainLine(table, 0, {4}, kReversed),
              "TC_MODULE_CTRL_ 4,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
}

TEST(QuarnTcReply, FailsAsPythonWouldAfterStoringWhatItCould) {
    Value table = Value::list({Value::list({steps(0, 0, 0, 0)}), Value::list({steps(0, 0, 0, 0)})});
    // Two chains of one IC need eight fields and only five come. Chain 0 takes 8, 6, 2, 11 with
    // the blanks dropped, chain 1 takes 5 as its first step, and the sixth field is missing. What
    // was stored stays stored.
    EXPECT_THROW(storeTcReply(" 8, 6 ,2,11,5", table, {1, 1}, {0}), IndexError);
    EXPECT_EQ(pysem::repr(table), "[[[8, 6, 2, 11]], [[5, 0, 0, 0]]]");
    EXPECT_THROW(storeTcReply("8,x,2,11", table, {1, 1}, {0}), ValueError);
    Value none = Value::list({});
    storeTcReply("", none, {}, {0});  // no chain: nothing is read
    EXPECT_EQ(pysem::repr(none), "[]");
}

TEST(QuarnConfig, ZeroTreesFollowTheLayout) {
    Value four = zeroConfig({4}, 4, 1);
    const Dict& tx = four.asDict().at(Value("TX")).asDict();
    EXPECT_EQ(pysem::repr(Value(tx.keys().list())), "['DISABLE', 'PHASE', 'GAIN', 'COM_STEP']");
    EXPECT_EQ(pysem::repr(four.asDict().at(Value("RX")).asDict().at(Value("PHASE"))),
              "[[[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]]");
    // COM_STEP has one value for each IC and no channel level, so this layout gives four zeros
    // where PHASE has sixteen.
    EXPECT_EQ(pysem::repr(tx.at(Value("COM_STEP"))), "[[0, 0, 0, 0]]");

    Value dual = zeroConfig({1}, 4, 2);
    const Dict& rx = dual.asDict().at(Value("RX")).asDict();
    // With two polarizations a level for HORIZON and VERTICAL comes between the mode and its
    // fields.
    EXPECT_EQ(pysem::repr(Value(rx.keys().list())), "['HORIZON', 'VERTICAL']");
    EXPECT_EQ(pysem::repr(rx.at(Value("VERTICAL")).asDict().at(Value("DISABLE"))),
              "[[[0, 0, 0, 0]]]");

    EXPECT_EQ(pysem::repr(zeroConfig({}, 4, 1).asDict().at(Value("TX")).asDict().at(Value("GAIN"))),
              "[]");
}

TEST(QuarnConfig, FillingOneBranchLeavesTheOthers) {
    Value config = zeroConfig({2, 1}, 2, 1);
    // gain refers into config itself, so the fill happens in place. The checks on RX and PHASE
    // would fail if branches shared their lists.
    Value& gain = *config.asDict().find(Value("TX"))->asDict().find(Value("GAIN"));
    fillChannels(gain, {2, 1}, 2, Value(15));
    EXPECT_EQ(pysem::repr(gain), "[[[15, 15], [15, 15]], [[15, 15]]]");
    EXPECT_EQ(pysem::repr(config.asDict().at(Value("RX")).asDict().at(Value("GAIN"))),
              "[[[0, 0], [0, 0]], [[0, 0]]]");
    EXPECT_EQ(pysem::repr(config.asDict().at(Value("TX")).asDict().at(Value("PHASE"))),
              "[[[0, 0], [0, 0]], [[0, 0]]]");
    // A branch shorter than the layout fails as Python's indexing does.
    Value shortBranch = Value::list({Value::list({Value::list({0, 0})})});
    EXPECT_THROW(fillChannels(shortBranch, {2}, 2, Value(1)), IndexError);
}

// What a conversion writes into chain 1 (one IC of two channels) of a mode's steps.
void rewriteChainOne(Value& steps) {
    // Every value of chain 1 is overwritten, so nothing an earlier copy left there can show in the
    // result.
    for (ChField field : {ChField::DISABLE, ChField::PHASE, ChField::GAIN}) {
        Value& ic = at(at(item(steps, field), 1), 0);
        for (std::int64_t k = 0; k < 2; ++k) at(ic, k) = Value(7);
    }
    at(at(item(steps, ChField::COM_STEP), 1), 0) = Value(7);
}

TEST(QuarnConfig, CopyAroundAChainThenRewritingItGivesTheFullCopy) {
    const Value modes = zeroConfig({2, 1}, 2, 1);
    Value source = modes.asDict().at(Value("TX"));
    fillChannels(item(source, ChField::GAIN), {2, 1}, 2, Value(5));
    Value stale = source;
    fillChannels(item(stale, ChField::GAIN), {2, 1}, 2, Value(9));
    Value extraKey = source;
    extraKey.asDict().set(Value("NOTE"), Value("kept"));
    Value tupleChain = source;
    // Only the outer container becomes a tuple; the list inside can still be rewritten. repr shows
    // the tuple's parentheses, so the copy has to keep the container type too.
    item(tupleChain, ChField::PHASE).items()[1] = Value::tuple({Value::list({1, 1})});
    // Chain 1 has two ICs here but one in the source, so an IC left over from the buffer would
    // show.
    const Value otherShape = zeroConfig({2, 2}, 2, 1).asDict().at(Value("TX"));
    struct Case {
        const char* name;
        Value buffer;
        Value from;
    };
    for (const Case& c :
         {Case{"stale buffer", stale, source}, Case{"empty buffer", Value(), source},
          Case{"buffer of another layout", otherShape, source},
          Case{"source with a key more", stale, extraKey},
          Case{"chain held as a tuple", stale, tupleChain}}) {
        Value copied = c.buffer;
        // The copy may leave chain 1 in any state that can still be rewritten. After the rewrite
        // the buffer must equal a full copy treated the same way, whatever it held before.
        copyAroundChain(copied, c.from, RewrittenChain{1, 1, 2});
        rewriteChainOne(copied);
        Value full = c.from;
        rewriteChainOne(full);
        EXPECT_EQ(pysem::repr(copied), pysem::repr(full)) << c.name;
    }
}

TEST(QuarnConfig, DefaultTcSlotsAreAppendedPerChain) {
    Value table = Value::list({});
    appendDefaultTc(table, {4}, steps(9, 20, 6, 23));
    EXPECT_EQ(pysem::repr(table),
              "[[[9, 20, 6, 23], [9, 20, 6, 23], [9, 20, 6, 23], [9, 20, 6, 23]]]");
    // Each IC gets a list of its own: changing a step of IC 1 leaves IC 0 at 9.
    at(at(at(table, 0), 1), 0) = Value(1);
    EXPECT_EQ(pysem::repr(at(at(table, 0), 0)), "[9, 20, 6, 23]");
    // An empty layout appends no chain, so the table keeps the one it had.
    appendDefaultTc(table, {}, steps(1, 1, 1, 1));
    EXPECT_EQ(table.items().size(), 1u);
}

TEST(QuarnConfig, IndexesFollowPythonsRules) {
    Value list = Value::list({1, 2, 3});
    // A list of three accepts -3 to 2: -1 is the last entry, while 3 and -4 are each one step too
    // far.
    EXPECT_EQ(at(list, -1), Value(3));
    EXPECT_THROW(at(list, 3), IndexError);
    EXPECT_THROW(at(list, -4), IndexError);
    EXPECT_EQ(at(std::vector<std::int64_t>{3, 2, 1, 0}, -4), 3);
}

TEST(QuarnReadback, TakesEachPositionFromTheBlockItsOrderNames) {
    struct Case {
        std::string reply;
        std::int64_t ics;
        std::vector<std::int64_t> order;
        std::vector<std::int64_t> adc;
    };
    // Each IC takes five fields, the temperature reading first and then four power detectors. With
    // the reversed order position 0 reads the fourth block, hence 4, 3, 2, 1. In the order {-1, 0}
    // the -1 names the last block, hence 2, 1.
    const std::vector<Case> cases{
        {"512,3,4,5,6", 1, {0}, {512}},
        {" 512, 3 ,4,\t5, 6 \r\n", 1, {0}, {512}},
        {"1,0,0,0,0,2,0,0,0,0,3,0,0,0,0,4,0,0,0,0", 4, kReversed, {4, 3, 2, 1}},
        {"1,0,0,0,0,2,0,0,0,0", 2, {-1, 0}, {2, 1}},  // Python's index rules
    };
    for (const Case& c : cases) {
        auto ics = parseReadback(c.reply, c.ics, c.order);
        ASSERT_TRUE(ics) << c.reply;
        std::vector<std::int64_t> adc;
        for (const IcReadback& ic : *ics) adc.push_back(ic.temperatureAdc.asInt());
        EXPECT_EQ(adc, c.adc) << c.reply;
    }
    auto one = parseReadback("512,3,4,5,6", 1, {0});
    EXPECT_EQ(one->front().powerDetectors, (std::array<Value, 4>{3, 4, 5, 6}));
    // Values past 64 bits are kept whole, as the host's int() reads them.
    auto big = parseReadback("99999999999999999999,3,4,5,-9223372036854775809", 1, {0});
    EXPECT_EQ(big->front().temperatureAdc, Value::integer("99999999999999999999"));
    EXPECT_EQ(big->front().powerDetectors[3], Value::integer("-9223372036854775809"));
}

TEST(QuarnReadback, RefusesAWrongCountAndValuesThatAreNoIntegers) {
    // One IC needs exactly five fields. A trailing comma adds an empty sixth, so that reply fails
    // on its count and not on its number.
    for (const char* reply : {"512,3,4,5,6,7", "512,3,4,5", "", "512,3,4,5,6,"}) {
        EXPECT_FALSE(parseReadback(reply, 1, {0})) << reply;
    }
    // An empty reply is refused even when no IC is expected.
    EXPECT_FALSE(parseReadback("", 0, {}).has_value());
    // With the right count the fields are converted, and a bad one throws where a wrong count
    // gives an empty result. In the next check the order names block 1 while only block 0 exists.
    EXPECT_THROW(parseReadback("512,3,4,5,x", 1, {0}), ValueError);
    EXPECT_THROW(parseReadback("1,2,3,4,5", 1, {1}), IndexError);
    EXPECT_EQ(readbackLine(1), "MODULE_READBACK:M1");
    EXPECT_EQ(dumpLogCommand(), "DUMP_LOG 127\r\n");
}

}  // namespace
}  // namespace orv::drivers::quarn
