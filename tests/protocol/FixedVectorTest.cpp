// The handler table: bounds, lookups of empty slots and the status codes.
#include "protocol/FixedVector.h"

#include <gtest/gtest.h>

namespace {

TEST(FixedVector, StartsEmptyAndOk)
{
    int x = 0;
    // Five slots, each holding the default nullptr; the status reflects the last lookup or failed
    // add.
    FixedVector<int *> v(5, nullptr);
    EXPECT_EQ(v.status(), FV_OK);
    EXPECT_TRUE(static_cast<bool>(v));
    EXPECT_EQ(v[0], nullptr);
    // A lookup of a slot that holds the default sets FV_NOT_FOUND, and the bool conversion then
    // reads false.
    EXPECT_EQ(v.status(), FV_NOT_FOUND);
    EXPECT_FALSE(static_cast<bool>(v));
    v.addItem(0, &x);
    EXPECT_EQ(v.status(), FV_NOT_FOUND) << "a successful add leaves the status as it was";
    EXPECT_EQ(v[0], &x);
    EXPECT_EQ(v.status(), FV_OK);
}

TEST(FixedVector, IndexAtOrBeyondSizeIsRefused)
{
    int x = 0;
    FixedVector<int *> v(5, nullptr);
    v.addItem(5, &x);
    // Index 5 equals the size, so the add is refused; lookups at or past the end return the
    // default.
    EXPECT_EQ(v.status(), FV_RANGE);
    EXPECT_EQ(v[5], nullptr);
    EXPECT_EQ(v.status(), FV_NOT_FOUND);
    EXPECT_EQ(v[255], nullptr);
    v.addItem(4, &x);
    EXPECT_EQ(v[4], &x);
}

TEST(FixedVector, FullSizeTableTakesEveryIndexBelow255)
{
    int x = 0;
    FixedVector<int *> v(255, nullptr);
    v.addItem(254, &x);
    EXPECT_EQ(v[254], &x);
    v.addItem(255, &x);
    EXPECT_EQ(v.status(), FV_RANGE);
}

} // namespace
