// URL texture node: asynchronous fetch, placeholder replacement, grey stand-in, failures.
#include "viewer/net/SoURLTexture2.h"

#include "NetTestSupport.h"
#include "viewer/net/Cache.h"
#include "viewer/net/WebNode.h"

#include "TestSupport.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nettest::DataServer;
using nettest::ScopedCache;
using nettest::XtLoop;

// One DataServer for the suite serves a 2x2 PPM. Each test gets its own cache, Xt loop and a
// separator whose only child is a placeholder texture.
class URLTexture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both calls must come before any SoURLTexture2 is created.
        SoDB::init();
        SoURLTexture2::initClass();
        root = new testsupport::TempDir;
        testsupport::writeFile(root->file("t.ppm"),
                               nettest::makePPM(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        server = new DataServer(root->path());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete root;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server->running());
        group = new SoSeparator;
        // The group holds the only reference, so the unref in TearDown deletes it together with
        // whichever child it holds at that moment.
        group->ref();
        placeholder = new SoTexture2;
        group->addChild(placeholder);
    }
    void TearDown() override { group->unref(); }

    // Reads the image field. side is set to -1 unless the image is square with three components,
    // so a shape mismatch shows up in the assertions.
    static std::vector<unsigned char> imageOf(SoTexture2 *t, int *side)
    {
        SbVec2s size;
        int nc = 0;
        const unsigned char *p = t->image.getValue(size, nc);
        *side = size[0] == size[1] && nc == 3 ? size[0] : -1;
        // Copies width × height × components bytes: 2 × 2 × 3 = 12 for the test image.
        return std::vector<unsigned char>(p, p + size[0] * size[1] * nc);
    }

    static testsupport::TempDir *root;
    static DataServer *server;
    ScopedCache cache;
    XtLoop loop;
    SoSeparator *group = nullptr;
    SoTexture2 *placeholder = nullptr;
};

testsupport::TempDir *URLTexture::root = nullptr;
DataServer *URLTexture::server = nullptr;

TEST_F(URLTexture, ReplacesPlaceholderWhenTheImageArrives)
{
    // The last argument 0 requests the transposed orientation, as the expected pixels below show.
    auto *tex = new SoURLTexture2(server->url("/t.ppm").c_str(), group, placeholder, 0);
    EXPECT_EQ(group->getChild(0), placeholder);
    // The placeholder stays in place until the asynchronous fetch completes through the Xt loop.
    ASSERT_TRUE(loop.runUntil([&] { return group->getChild(0) != placeholder; }));
    EXPECT_EQ(group->getChild(0), tex);
    EXPECT_EQ(tex->getSide(), 2);
    int side = 0;
    const auto pixels = imageOf(tex, &side);
    EXPECT_EQ(side, 2);
    // Transposition reorders pixels 0, 1, 2, 3 into 0, 2, 1, 3, so the RGB triples come out as 1 2
    // 3, 7 8 9, 4 5 6, 10 11 12.
    EXPECT_EQ(pixels, (std::vector<unsigned char>{1, 2, 3, 7, 8, 9, 4, 5, 6, 10, 11, 12}));
}

TEST_F(URLTexture, OtherNamesGetAGreyImageAndNoFetch)
{
    // A name that does not end in .ppm starts no fetch. The node carries a 2x2 grey image (12
    // bytes of 128) and the placeholder stays in the group.
    auto *tex = new SoURLTexture2(server->url("/t.rgb").c_str(), group, placeholder, 0);
    tex->ref();
    EXPECT_FALSE(tex->isFetching());
    EXPECT_EQ(group->getChild(0), placeholder);
    int side = 0;
    EXPECT_EQ(imageOf(tex, &side), std::vector<unsigned char>(12, 128));
    EXPECT_EQ(side, 2);
    tex->unref();
}

TEST_F(URLTexture, FailedFetchLeavesThePlaceholder)
{
    auto *tex = new SoURLTexture2(server->url("/missing.ppm").c_str(), group, placeholder, 0);
    tex->ref(); // keep it observable after the fetch lets go
    ASSERT_TRUE(loop.runUntil([&] { return !tex->isFetching(); }));
    EXPECT_EQ(group->getChild(0), placeholder);
    // A count of 1 means the fetch released its own reference when it failed.
    EXPECT_EQ(tex->getRefCount(), 1);
    tex->unref();
}

TEST_F(URLTexture, CachedImageReplacesThePlaceholderAtOnce)
{
    // The cache holds the decoded form: a two-byte side (0, 1) followed by one RGB pixel with
    // octal escapes 11, 22 and 33, which are 9, 18 and 27. The key carries ":80" because the cache
    // is keyed by the canonical text.
    const std::string decoded = std::string("\0\1", 2) + "\11\22\33";
    cache.cache().cacheIt("http://nowhere.invalid:80/c.ppm", decoded.data(),
                          static_cast<int>(decoded.size()));
    auto *tex = new SoURLTexture2("http://nowhere.invalid/c.ppm", group, placeholder, 1);
    // The cache hit is served inside the constructor, so the swap has already happened without
    // running the loop.
    EXPECT_EQ(group->getChild(0), tex);
    int side = 0;
    EXPECT_EQ(imageOf(tex, &side), (std::vector<unsigned char>{9, 18, 27}));
    EXPECT_EQ(side, 1);
}

} // namespace
