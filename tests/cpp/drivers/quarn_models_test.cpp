/*
 * Checks what the beamformer model classes settle in their constructors: frequency, default
 * temperature compensation steps, accepted kit types, the beam table flag and the board and chain
 * layout. The models are built directly with a null link, so the results depend on the class and
 * the type number passed in. Nested values are compared as Python-style text, which pins their
 * shape and order as well as their numbers.
 */
#include "orv/drivers/quarn/quarn_models.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {
namespace {

using T = QEXDevType;

// Built without a link and without the second construction phase: nothing is sent.
template <class C>
std::shared_ptr<Quarn> built(T type) {
    return std::make_shared<C>(
        DeviceArgs{"SN1", Value("127.0.0.1"), static_cast<std::int64_t>(type), nullptr, {}});
}

// Joins the accepted kits as NAME=number in the dictionary's own order, so a comparison catches a
// wrong order of entry as well as a missing kit.
std::string kitTypes(const Quarn& q) {
    std::string names;
    for (const Value& key : q.supportDevTypes.asDict().keys()) {
        names += (names.empty() ? "" : " ") + key.asEnum().name() + "=" +
                 pysem::str(q.supportDevTypes.asDict().at(key));
    }
    return names;
}

std::string typeText(T t) { return enumName(t) + "=" + std::to_string(static_cast<int>(t)); }

TEST(QuarnModels, BandClassesSetFrequencyTcAndAcceptedKits) {
    const std::string brio28 = typeText(T::DEV_QUARN_BRIO_28A);
    const std::string brio28vt = typeText(T::DEV_QUARN_BRIO_28A_VT);
    const std::string tavel28 = typeText(T::DEV_TAVEL_28A);
    const std::string alto28 = typeText(T::DEV_QUARN_ALTO_28A);
    const std::string alto28vt = typeText(T::DEV_QUARN_ALTO_28A_VT);
    // The nesting is chain, then IC, then four steps: low1 is one chain of one IC, low4 one chain
    // of four ICs. Bands 26 and 28 share one set of steps and band 39 has its own.
    const std::string low1 = "[[[8, 6, 2, 11]]]";
    const std::string high4 = "[[[9, 20, 6, 23], [9, 20, 6, 23], [9, 20, 6, 23], [9, 20, 6, 23]]]";
    const std::string low4 = "[[[8, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11]]]";
    struct Case {
        std::shared_ptr<Quarn> q;
        std::string freq, tc, kits;
        bool beamTables;
    };
    const Case cases[] = {
        {built<Tavel28A>(T::DEV_TAVEL_28A), "28", low1, tavel28 + " " + brio28 + " " + brio28vt,
         false},
        {built<Tavel26A>(T::DEV_TAVEL_26A), "26", low1,
         typeText(T::DEV_TAVEL_26A) + " " + typeText(T::DEV_QUARN_BRIO_26A), false},
        {built<Tavel39A>(T::DEV_TAVEL_39A), "39", "[[[9, 20, 6, 23]]]",
         typeText(T::DEV_TAVEL_39A) + " " + typeText(T::DEV_QUARN_BRIO_39A), false},
        // Its own type is entered first and not twice.
        {built<QuarnBrio28A>(T::DEV_QUARN_BRIO_28A), "28", low1,
         brio28 + " " + tavel28 + " " + brio28vt, true},
        {built<QuarnBrio26A>(T::DEV_QUARN_BRIO_26A), "26", low1,
         typeText(T::DEV_QUARN_BRIO_26A) + " " + typeText(T::DEV_TAVEL_26A), true},
        {built<QuarnBrio39A>(T::DEV_QUARN_BRIO_39A), "39", "[[[9, 20, 6, 23]]]",
         typeText(T::DEV_QUARN_BRIO_39A) + " " + typeText(T::DEV_TAVEL_39A), true},
        {built<QuarnAlto28A>(T::DEV_QUARN_ALTO_28A), "28", low4, alto28 + " " + alto28vt, true},
        // The band class alone decides frequency and steps, whatever type it was built for.
        {built<QuarnAlto26A>(T::DEV_QUARN_ALTO_28A), "26", low4, alto28, true},
        {built<QuarnAlto39A>(T::DEV_QUARN_ALTO_39A), "39", high4, typeText(T::DEV_QUARN_ALTO_39A),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kits);
        // repr prints text with quotes, so a bare 28 also pins the frequency as a number.
        EXPECT_EQ(pysem::repr(c.q->freq), c.freq);
        EXPECT_EQ(pysem::repr(c.q->tcConfigDefault), c.tc);
        EXPECT_EQ(kitTypes(*c.q), c.kits);
        EXPECT_EQ(c.q->loadBeamTable, c.beamTables);
    }
}

TEST(QuarnModels, FamiliesFixTheLayout) {
    auto alto = built<QuarnAlto39A>(T::DEV_QUARN_ALTO_39A);
    EXPECT_EQ(alto->numBoard, 4);
    EXPECT_EQ(alto->chainIcMap, (ChainIcMap{4}));
    // Position 0 of a command line holds IC 3 and position 3 holds IC 0, so the four-IC family
    // goes out in reverse.
    EXPECT_EQ(alto->icOrder, (std::vector<std::int64_t>{3, 2, 1, 0}));
    auto tavel = built<Tavel28A>(T::DEV_TAVEL_28A);
    EXPECT_EQ(tavel->numBoard, 1);
    EXPECT_EQ(tavel->chainIcMap, (ChainIcMap{1}));
    EXPECT_EQ(tavel->icOrder, (std::vector<std::int64_t>{0}));
    // Two drivers of one band never share their steps.
    auto other = built<Tavel28A>(T::DEV_TAVEL_28A);
    // at() gives a reference into the table, so 31 is written into this driver's own steps. If the
    // default were shared between instances, the other driver would show 31 in place of 8.
    at(at(at(tavel->tcConfigDefault, 0), 0), 0) = Value(31);
    EXPECT_EQ(pysem::repr(other->tcConfigDefault), "[[[8, 6, 2, 11]]]");
    // A plain beamformer has no chains and no steps.
    auto plain = std::make_shared<Quarn>(DeviceArgs{"SN1", Value("a"), 8, nullptr, {}});
    EXPECT_EQ(pysem::repr(plain->tcConfigDefault), "[]");
    EXPECT_EQ(pysem::repr(plain->freq), "28");
}

TEST(QuarnModels, ATypeNoMemberHasEndsConstruction) {
    // 999 passes through DeviceArgs as a plain integer, so it is the constructor that has to
    // reject it, with the error Python raises for an unknown enum value.
    EXPECT_THROW(built<QuarnBrio28A>(static_cast<T>(999)), ValueError);
}

}  // namespace
}  // namespace orv::drivers::quarn
