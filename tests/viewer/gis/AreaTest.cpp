// Area containment and the string repository.
#include "viewer/gis/Area.h"
#include "viewer/gis/StringRepos.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(RectArea, BoundsAreInclusive)
{
    // Corners are given with the larger longitude and latitude first. Points on each edge and
    // corner count as inside, while one second past the minimum latitude does not.
    RectArea r("park", GeoPoint(255600, 153000), GeoPoint(252000, 151200));
    EXPECT_TRUE(r.IsInside(GeoPoint(253800, 152000)));
    EXPECT_TRUE(r.IsInside(GeoPoint(255600, 153000)));
    EXPECT_TRUE(r.IsInside(GeoPoint(252000, 151200)));
    EXPECT_TRUE(r.IsInside(GeoPoint(252000, 153000)));
    EXPECT_FALSE(r.IsInside(GeoPoint(256000, 152000)));
    EXPECT_FALSE(r.IsInside(GeoPoint(253800, 151199)));
    EXPECT_EQ(r.name, "park");
}

TEST(CircleArea, RadiusIsTheDistanceToTheRim)
{
    // The rim point (30, 40) puts the radius at 50. (0, 50) and (-40, -30) lie exactly on the rim,
    // and (36, 37) lies about 51.6 away.
    CircleArea c("lake", GeoPoint(0, 0), GeoPoint(30, 40));
    EXPECT_TRUE(c.IsInside(GeoPoint(0, 50)));
    EXPECT_TRUE(c.IsInside(GeoPoint(-40, -30)));
    EXPECT_FALSE(c.IsInside(GeoPoint(36, 37)));
}

TEST(CircleArea, LargeAreasDoNotOverflow)
{
    // 20 degrees of radius: 32-bit squares of the differences would overflow.
    std::unique_ptr<Area> c =
        std::make_unique<CircleArea>("wide", GeoPoint(0, 0), GeoPoint(72000, 0));
    // A radius of 72000 squares to 5.184e9, beyond 32 bits. (50000, 50000) squares to 5.0e9 and is
    // inside, while (60000, 60000) squares to 7.2e9 and is outside.
    EXPECT_TRUE(c->IsInside(GeoPoint(50000, 50000)));
    EXPECT_FALSE(c->IsInside(GeoPoint(60000, 60000)));
    EXPECT_TRUE(c->IsInside(GeoPoint(-72000, 0)));
}

TEST(StringRep, StoresUpToItsCapacity)
{
    StringRep rep(2);
    // add returns the count stored so far, and 0 once the capacity is reached. search gives 1 for
    // a stored string and 0 otherwise, not its position.
    EXPECT_EQ(rep.add("a"), 1);
    EXPECT_EQ(rep.add("b"), 2);
    EXPECT_EQ(rep.add("c"), 0);
    EXPECT_EQ(rep.search("b"), 1);
    EXPECT_EQ(rep.search("a"), 1);
    EXPECT_EQ(rep.search("c"), 0);
    EXPECT_EQ(rep.search(""), 0);
}

TEST(StringRep, KeepsItsOwnCopies)
{
    StringRep rep(1);
    char text[] = "tex.rgb";
    rep.add(text);
    // Changing the caller's buffer after add must not change what was stored.
    text[0] = 'X';
    EXPECT_EQ(rep.search("tex.rgb"), 1);
    EXPECT_EQ(rep.search(text), 0);
}

TEST(StringRep, ZeroCapacityRefusesEverything)
{
    StringRep rep(0);
    EXPECT_EQ(rep.add("a"), 0);
    EXPECT_EQ(rep.search("a"), 0);
}

} // namespace
