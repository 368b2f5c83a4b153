// DATA rows queued for their step mappings: what a fill stores, in which order, and that
// cleared rows never reach a mapping.
#include "orv/tables/comdata_rows.hpp"

#include <gtest/gtest.h>

#include "orv/pysem/pytext.hpp"

namespace orv::tables {
namespace {

ComDataRow row(const char* key, std::int64_t reg) { return {key, {reg, reg + 1}, {0.5, -1.0}}; }

TEST(ComDataRows, FillStoresOneStepsRowsInOrderAsADictWould) {
    Dict a{{"first", 0}};
    Dict b;
    ComDataRows rows;
    rows.add(a, row("1_0_0", 1));
    rows.add(b, row("1_0_0", 10));
    rows.add(a, row("2_0_0", 2));
    rows.add(a, row("1_0_0", 3));  // given twice: first place, last values
    EXPECT_EQ(pysem::repr(a), "{'first': 0}");

    rows.fill(a);
    EXPECT_EQ(pysem::repr(a),
              "{'first': 0, '1_0_0': [3, 4, 0.5, -1.0], '2_0_0': [2, 3, 0.5, -1.0]}");
    EXPECT_TRUE(b.empty());
    // Stored rows leave the queue: a later fill must not write them over newer values.
    a.set("1_0_0", "newer");
    rows.fill(a);
    rows.add(a, row("3_0_0", 5));  // a filled step takes later rows again
    rows.fillAll();
    EXPECT_EQ(pysem::repr(b), "{'1_0_0': [10, 11, 0.5, -1.0]}");
    EXPECT_EQ(pysem::repr(a),
              "{'first': 0, '1_0_0': 'newer', '2_0_0': [2, 3, 0.5, -1.0], "
              "'3_0_0': [5, 6, 0.5, -1.0]}");
    b.set("1_0_0", "newer");
    rows.fillAll();
    EXPECT_EQ(pysem::repr(b), "{'1_0_0': 'newer'}");
}

TEST(ComDataRows, ClearedRowsAreNeverStored) {
    ComDataRows rows;
    {
        Dict gone;
        rows.add(gone, row("1_0_0", 1));
        rows.clear();
    }
    Dict kept;
    rows.add(kept, row("2_0_0", 2));
    rows.fillAll();
    EXPECT_EQ(pysem::repr(kept), "{'2_0_0': [2, 3, 0.5, -1.0]}");
}

}  // namespace
}  // namespace orv::tables
