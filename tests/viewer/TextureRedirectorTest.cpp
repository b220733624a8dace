// Texture redirection: URL resolution, local paths and their safety, fetching once per scene.
#include "viewer/TextureRedirector.h"

#include "TestSupport.h"
#include "viewer/gis/StringRepos.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

// One case for makeFullURL: the scene's base URL, the name found in the scene, and the URL that
// name must resolve to.
struct FullURLRow {
    const char *base;
    const char *relative;
    const char *expected; // null: refused
};

TEST(MakeFullURL, ResolvesAgainstTheBaseDirectory)
{
    // Long enough that the resolved URL cannot fit, so its row expects null rather than a cut-off
    // URL.
    const std::string longName(600, 'x');
    const FullURLRow rows[] = {
        {"http://h/s/scene.iv", "img/tex.rgb", "http://h/s/img/tex.rgb"},
        {"http://h:8080/a/b/c.wrl", "t.rgb", "http://h:8080/a/b/t.rgb"},
        {"file:///tmp/a/b.iv", "t.rgb", "file:///tmp/a/t.rgb"},
        {"http://h/dir/", "x", "http://h/dir/x"},
        {"scene.iv", "x.rgb", "x.rgb"},
        {"", "x.rgb", "x.rgb"},
        {"http://h/s/scene.iv", longName.c_str(), nullptr},
    };
    for (const FullURLRow &row : rows) {
        const char *got = TextureRedirector::makeFullURL(row.base, row.relative);
        if (row.expected == nullptr) {
            EXPECT_EQ(got, nullptr) << row.base;
        } else {
            ASSERT_NE(got, nullptr) << row.base;
            EXPECT_STREQ(got, row.expected) << row.base;
        }
    }
}

// fits is sized so that base plus fits is FULL_URL_MAX - 1 characters, which fills the buffer and
// leaves just the byte for the terminating NUL; one character more must be refused.
TEST(MakeFullURL, FillsTheBufferToItsLastByte)
{
    const std::string base = "http://h/";
    const std::string fits(FULL_URL_MAX - 1 - base.size(), 'a');
    const char *got = TextureRedirector::makeFullURL(base.c_str(), fits.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), base + fits);
    const std::string tooLong = fits + "b";
    EXPECT_EQ(TextureRedirector::makeFullURL(base.c_str(), tooLong.c_str()), nullptr);
}

// One case for localPath: a texture name and the path under the texture directory it maps to.
struct PathRow {
    const char *name;
    const char *expected; // relative to the directory; null: refused
};

TEST(TextureLocalPath, StaysInsideTheTextureDirectory)
{
    const std::string dir = "/cache/";
    const PathRow rows[] = {
        {"tex.rgb", "tex.rgb"},
        {"img/tex.rgb", "img/tex.rgb"},
        {"/img/tex.rgb", "img/tex.rgb"},
        {"http://host/a/b/tex.rgb", "tex.rgb"},
        {"http://host/../tex.rgb", "tex.rgb"},
        {"a..b/x..y.rgb", "a..b/x..y.rgb"},
        {"../tex.rgb", nullptr},
        {"img/../../tex.rgb", nullptr},
        {"img/..", nullptr},
        {"..", nullptr},
        {"img/", nullptr},
        {"http://host/a/..", nullptr},
        {"http://host/a/", nullptr},
        {"/", nullptr},
    };
    for (const PathRow &row : rows) {
        // Refusal comes back as an empty string, and an accepted name as the directory joined
        // directly with it, so the directory keeps its trailing '/'.
        const std::string got = TextureRedirector::localPath(dir, row.name);
        if (row.expected == nullptr)
            EXPECT_EQ(got, "") << row.name;
        else
            EXPECT_EQ(got, dir + row.expected) << row.name;
    }
}

// Same boundary as for URLs: directory plus name of TEXTURE_PATH_MAX - 1 characters is accepted
// whole, and one more returns empty instead of a truncated path.
TEST(TextureLocalPath, RefusesPathsBeyondTheBuffer)
{
    const std::string dir = "/scratch/GIS_cache/";
    const std::string fits(TEXTURE_PATH_MAX - 1 - dir.size(), 'a');
    EXPECT_EQ(TextureRedirector::localPath(dir, fits.c_str()), dir + fits);
    const std::string tooLong = fits + "b";
    EXPECT_EQ(TextureRedirector::localPath(dir, tooLong.c_str()), "");
}

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries(const std::string &path)
{
    std::vector<std::string> out;
    // A directory that cannot be opened gives an empty list.
    if (DIR *d = ::opendir(path.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.emplace_back(e->d_name);
        ::closedir(d);
    }
    // readdir returns names in no set order, so sorting lets the tests compare against a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own temporary directory; textures land in its "tex/" subdirectory, which the
// redirector is given with a trailing '/'.
class AddTex : public ::testing::Test {
protected:
    // Inventor's database must be initialised before any node is created.
    void SetUp() override { SoDB::init(); }

    // A redirector whose fetches are recorded and answered with "body of <url>", except for
    // URLs containing "missing".
    TextureRedirector make(const std::string &base)
    {
        // The fetch callback returns 0 on success and nonzero on failure; reports counts how often
        // the second callback is called.
        return TextureRedirector(
            base, dir.path() + "/tex/",
            [this](const std::string &url, std::string &body) {
                fetched.push_back(url);
                if (url.find("missing") != std::string::npos)
                    return 1;
                // A body naming its URL lets a test check which URL a stored file came from.
                body = "body of " + url;
                return 0;
            },
            [this]() { ++reports; });
    }

    // The node starts with no references; the group it is added to takes one, so unref of the
    // scene frees it.
    static SoTexture2 *texture(const char *name)
    {
        SoTexture2 *t = new SoTexture2;
        t->filename.setValue(name);
        return t;
    }

    static std::string name(SoTexture2 *t) { return t->filename.getValue().getString(); }

    TempDir dir;
    std::vector<std::string> fetched;
    int reports = 0;
};

// Both nodes carry the same name, in different groups, and must end up sharing one download.
TEST_F(AddTex, SameTextureInTwoGroupsIsFetchedOnce)
{
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    SoGroup *g1 = new SoGroup;
    SoTexture2 *t1 = texture("img/tex.rgb");
    g1->addChild(t1);
    g1->addChild(new SoCube);
    SoSeparator *g2 = new SoSeparator;
    SoTexture2 *t2 = texture("img/tex.rgb");
    g2->addChild(t2);
    scene->addChild(g1);
    scene->addChild(g2);

    // Sized to the scene's two top-level groups.
    StringRep seen(scene->getNumChildren());
    make("http://host/s/scene.iv").addTex(scene, seen);

    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0], "http://host/s/img/tex.rgb");
    const std::string local = dir.path() + "/tex/img/tex.rgb";
    EXPECT_EQ(name(t1), local);
    EXPECT_EQ(name(t2), local);
    EXPECT_EQ(testsupport::readFile(local), "body of http://host/s/img/tex.rgb");
    EXPECT_EQ(reports, 0);
    scene->unref();
}

// Links planted in the texture directory beforehand: storing must replace the file link with a
// regular file and must refuse to write through the directory link.
TEST_F(AddTex, PlantedLinksAreReplacedNeverWrittenThrough)
{
    const std::string tex = dir.path() + "/tex";
    ASSERT_EQ(::mkdir(tex.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.file("elsewhere").c_str(), 0777), 0);
    testsupport::writeFile(dir.file("victim"), "precious");
    // A link in place of a texture file, and one in place of a texture's subdirectory.
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), (tex + "/tex.rgb").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), (tex + "/img").c_str()), 0);

    SoSeparator *scene = new SoSeparator;
    scene->ref();
    SoGroup *g1 = new SoGroup;
    SoTexture2 *t1 = texture("tex.rgb");
    g1->addChild(t1);
    SoGroup *g2 = new SoGroup;
    SoTexture2 *t2 = texture("img/sub.rgb");
    g2->addChild(t2);
    scene->addChild(g1);
    scene->addChild(g2);
    StringRep seen(scene->getNumChildren());
    make("http://host/s/scene.iv").addTex(scene, seen);

    EXPECT_EQ(testsupport::readFile(dir.file("victim")), "precious");
    struct stat st;
    // lstat, not stat, so the check sees the entry itself rather than what a link points to.
    ASSERT_EQ(::lstat((tex + "/tex.rgb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testsupport::readFile(tex + "/tex.rgb"), "body of http://host/s/tex.rgb");
    EXPECT_EQ(name(t1), tex + "/tex.rgb");
    // Nothing is stored through the directory link: the texture counts as failed.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(name(t2), "img/sub.rgb");
    // Nothing appeared in the link's target directory.
    EXPECT_NE(::access(dir.file("elsewhere/sub.rgb").c_str(), F_OK), 0);
    // No temporary file is left behind.
    EXPECT_EQ(entries(tex), (std::vector<std::string>{"img", "tex.rgb"}));
    scene->unref();
}

// A name with its own scheme is fetched as given, not resolved against the scene's base.
TEST_F(AddTex, AbsoluteURLIsStoredUnderItsLastComponent)
{
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    SoTexture2 *t = texture("http://other/a/b/tex.rgb");
    scene->addChild(t);
    StringRep seen(1);
    make("http://host/s/scene.iv").addTex(scene, seen);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0], "http://other/a/b/tex.rgb");
    EXPECT_EQ(name(t), dir.path() + "/tex/tex.rgb");
    EXPECT_EQ(testsupport::readFile(dir.path() + "/tex/tex.rgb"),
              "body of http://other/a/b/tex.rgb");
    scene->unref();
}

// The first group holds an escaping name followed by a fine one; the second group holds one more
// fine name.
TEST_F(AddTex, EscapingNameIsRefusedLikeAFailedTexture)
{
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    SoGroup *bad = new SoGroup;
    SoTexture2 *escaping = texture("../../evil.rgb");
    SoTexture2 *after = texture("after.rgb");
    bad->addChild(escaping);
    bad->addChild(after);
    SoGroup *good = new SoGroup;
    SoTexture2 *fine = texture("fine.rgb");
    good->addChild(fine);
    scene->addChild(bad);
    scene->addChild(good);

    StringRep seen(2);
    make("file:///data/scene.iv").addTex(scene, seen);

    EXPECT_EQ(reports, 1);
    EXPECT_EQ(name(escaping), "../../evil.rgb");
    EXPECT_EQ(name(after), "after.rgb"); // the rest of the failed group is left alone
    EXPECT_EQ(name(fine), dir.path() + "/tex/fine.rgb");
    // The escaping name was refused before any fetch.
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0], "file:///data/fine.rgb");
    struct stat st;
    // No file was created next to the texture directory.
    EXPECT_NE(::stat((dir.path() + "/evil.rgb").c_str(), &st), 0);
    scene->unref();
}

// 200 characters is too long to be stored: the name is refused before any fetch, counted once, and
// kept as written.
TEST_F(AddTex, OverlongNameIsRefusedNotTruncated)
{
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    const std::string longName(200, 'n');
    SoTexture2 *t = texture(longName.c_str());
    scene->addChild(t);
    StringRep seen(1);
    make("file:///data/scene.iv").addTex(scene, seen);
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(name(t), longName);
    scene->unref();
}

// The callback answers names containing "missing" with failure, so the node keeps its original
// name and one report is counted.
TEST_F(AddTex, FailedFetchKeepsTheNameAndReports)
{
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    SoTexture2 *t = texture("missing.rgb");
    scene->addChild(t);
    StringRep seen(1);
    make("file:///data/scene.iv").addTex(scene, seen);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(name(t), "missing.rgb");
    scene->unref();
}

TEST_F(AddTex, EmptyNameIsSkippedAndRedirectedSceneLeftAlone)
{
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    SoTexture2 *empty = texture("");
    SoTexture2 *t = texture("a.rgb");
    scene->addChild(empty);
    scene->addChild(t);
    StringRep seen(2);
    make("file:///data/scene.iv").addTex(scene, seen);
    // Only a.rgb is fetched; the empty name causes no fetch.
    EXPECT_EQ(fetched.size(), 1u);
    const std::string local = name(t);
    EXPECT_EQ(local, dir.path() + "/tex/a.rgb");

    // Installing the same scene again fetches nothing.
    fetched.clear();
    // A new redirector with a fresh record: t now names a file inside the texture directory, and
    // that name is neither fetched again nor changed.
    StringRep again(2);
    make("file:///data/scene.iv").addTex(scene, again);
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(name(t), local);
    scene->unref();
}

// fetchFile is static: it reads a file: URL's path from disk, and returns nonzero both for a file
// that does not exist and for an http: URL.
TEST_F(AddTex, FileURLsAreReadFromDisk)
{
    testsupport::writeFile(dir.file("img.rgb"), "pixels");
    std::string body;
    EXPECT_EQ(TextureRedirector::fetchFile("file://" + dir.file("img.rgb"), body), 0);
    EXPECT_EQ(body, "pixels");
    EXPECT_NE(TextureRedirector::fetchFile("file://" + dir.file("none.rgb"), body), 0);
    EXPECT_NE(TextureRedirector::fetchFile("http://host/img.rgb", body), 0);
}

} // namespace
