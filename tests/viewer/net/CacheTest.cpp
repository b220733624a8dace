// Download cache: lookups, stores, a shared index written by several processes, damaged indexes.
#include "viewer/net/Cache.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Returns the cached body, or <miss>. On a hit isCached leaves a buffer that this helper releases
// with free and then clears, so the next lookup starts without one. found is set only for a result
// of exactly 1.
std::string lookup(Cache &c, const char *url, bool *found = nullptr)
{
    const int hit = c.isCached(url);
    if (found)
        *found = hit == 1;
    if (!hit)
        return "<miss>";
    std::string s(reinterpret_cast<const char *>(c.buffer), static_cast<std::size_t>(c.bufferSize));
    std::free(c.buffer);
    c.buffer = nullptr;
    return s;
}

// Reads the shared index file as text, one entry per line.
std::vector<std::string> indexLines(const TempDir &dir)
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir.file("GIS_index.db")));
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

TEST(Cache, EmptyIndexMissesAndStaysUsable)
{
    TempDir dir;
    Cache c(dir.path().c_str());
    EXPECT_TRUE(c.usable());
    // The second lookup shows that a miss leaves the cache able to store and find later.
    EXPECT_EQ(lookup(c, "http://h:80/a"), "<miss>");
    EXPECT_EQ(lookup(c, "http://h:80/a"), "<miss>");
    c.cacheIt("http://h:80/a", "abc", 3);
    EXPECT_EQ(lookup(c, "http://h:80/a"), "abc");
}

TEST(Cache, RepeatedLookupsAndIndexFormat)
{
    TempDir dir;
    Cache c(dir.path().c_str());
    c.cacheIt("http://h:80/DEM/x.dwv", "one", 3);
    c.cacheIt("http://h:80/b", "two", 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lookup(c, "http://h:80/DEM/x.dwv"), "one");
        EXPECT_EQ(lookup(c, "http://h:80/b"), "two");
    }
    const auto lines = indexLines(dir);
    ASSERT_EQ(lines.size(), 2u);
    // An index line is the URL, a tab, then a data file path under the cache directory whose name
    // starts with GIS_.
    const std::string prefix = "http://h:80/DEM/x.dwv\t" + dir.path() + "/GIS_";
    EXPECT_EQ(lines[0].compare(0, prefix.size(), prefix), 0) << lines[0];
    const std::string dataFile = lines[0].substr(lines[0].find('\t') + 1);
    EXPECT_EQ(readFile(dataFile), "one");
}

TEST(Cache, ZeroLengthBody)
{
    TempDir dir;
    Cache c(dir.path().c_str());
    // A null body of length 0 is stored as an entry, so it can be told apart from a miss.
    c.cacheIt("http://h:80/empty", nullptr, 0);
    bool found = false;
    EXPECT_EQ(lookup(c, "http://h:80/empty", &found), "");
    EXPECT_TRUE(found);
}

TEST(Cache, BinaryBodyKeptByteForByte)
{
    TempDir dir;
    Cache c(dir.path().c_str());
    std::string body;
    // i * 7 wraps through every byte value, including zero, so a store that stopped at a NUL byte
    // or changed bytes would fail.
    for (int i = 0; i < 1000; ++i)
        body += static_cast<char>(i * 7);
    c.cacheIt("http://h:80/bin", body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(lookup(c, "http://h:80/bin"), body);
}

TEST(Cache, DeletedDataFileMissesAndIsStoredAgain)
{
    TempDir dir;
    Cache c(dir.path().c_str());
    c.cacheIt("http://h:80/a", "old", 3);
    const auto lines = indexLines(dir);
    ASSERT_EQ(lines.size(), 1u);
    // Only the data file is removed; the index line for it stays.
    ASSERT_EQ(::unlink(lines[0].substr(lines[0].find('\t') + 1).c_str()), 0);
    // An index entry whose data file is gone counts as a miss.
    EXPECT_EQ(lookup(c, "http://h:80/a"), "<miss>");
    // The fetch that follows a miss stores the body again; that entry is then used.
    c.cacheIt("http://h:80/a", "new", 3);
    EXPECT_EQ(lookup(c, "http://h:80/a"), "new");
    Cache fresh(dir.path().c_str());
    // A new Cache reading the same index also finds the second body, so it looks past the entry
    // whose file is gone.
    EXPECT_EQ(lookup(fresh, "http://h:80/a"), "new");
}

TEST(Cache, FirstEntryWins)
{
    TempDir dir;
    Cache c(dir.path().c_str());
    c.cacheIt("http://h:80/a", "first", 5);
    // Storing a URL that is already present does not replace the first body.
    c.cacheIt("http://h:80/a", "second", 6);
    EXPECT_EQ(lookup(c, "http://h:80/a"), "first");
}

TEST(Cache, SeesEntriesOfOtherViewersAddedLater)
{
    TempDir dir;
    Cache mine(dir.path().c_str());
    EXPECT_EQ(lookup(mine, "http://h:80/x"), "<miss>");
    Cache other(dir.path().c_str());
    other.cacheIt("http://h:80/x", "theirs", 6);
    // The lookup sees a line another Cache appended after this one's earlier miss, so the index is
    // read again rather than only at construction.
    EXPECT_EQ(lookup(mine, "http://h:80/x"), "theirs");
}

TEST(Cache, TwoProcessesAppendingAtOnce)
{
    TempDir dir;
    constexpr int perProcess = 300;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        // Two child processes append to the same index at once; the parent only waits.
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            Cache c(dir.path().c_str());
            for (int i = 0; i < perProcess; ++i) {
                const std::string url =
                    "http://h:80/p" + std::to_string(p) + "/" + std::to_string(i);
                // Each body is its own URL, so every lookup below also checks that each URL was
                // paired with the right data file.
                c.cacheIt(url.c_str(), url.data(), static_cast<int>(url.size()));
            }
            ::_exit(0);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A blank line may appear where a writer could not tell whether the last line was whole;
    // readers skip it.
    std::vector<std::string> lines;
    for (const auto &l : indexLines(dir))
        if (!l.empty())
            lines.push_back(l);
    // Both writers together add 2 x 300 = 600 non-blank lines, none lost.
    EXPECT_EQ(lines.size(), 2u * perProcess);
    for (const auto &l : lines) {
        std::istringstream words(l);
        std::string url, path, extra;
        words >> url >> path;
        // Exactly two words per line: a third one would mean two appends mixed into one line.
        EXPECT_FALSE(words >> extra) << "interleaved line: " << l;
        EXPECT_EQ(url.compare(0, 12, "http://h:80/"), 0) << l;
    }
    Cache reader(dir.path().c_str());
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < perProcess; ++i) {
            const std::string url = "http://h:80/p" + std::to_string(p) + "/" + std::to_string(i);
            EXPECT_EQ(lookup(reader, url.c_str()), url);
        }
}

TEST(Cache, TornLastLineIsSkippedAndLaterEntriesStillWork)
{
    TempDir dir;
    // The intended file GIS_torn exists, but the torn line names GIS_to.
    writeFile(dir.file("GIS_good"), "good");
    writeFile(dir.file("GIS_torn"), "torn");
    // A viewer died while appending: the last line has neither its whole path nor its end.
    writeFile(dir.file("GIS_index.db"), "http://h:80/good\t" + dir.file("GIS_good") +
                                            "\nhttp://h:80/torn\t" + dir.file("GIS_to"));
    Cache c(dir.path().c_str());
    EXPECT_EQ(lookup(c, "http://h:80/good"), "good");
    // The torn line names a file that does not exist, so that URL misses.
    EXPECT_EQ(lookup(c, "http://h:80/torn"), "<miss>");
    // The new entry is appended after a last line with no line end, and the lookup that follows
    // shows the two did not run together into one line.
    c.cacheIt("http://h:80/next", "next", 4);
    EXPECT_EQ(lookup(c, "http://h:80/next"), "next");
    EXPECT_EQ(lookup(c, "http://h:80/torn"), "<miss>");
    // A new reader parses the repaired file and finds entries on both sides of the torn line.
    Cache fresh(dir.path().c_str());
    EXPECT_EQ(lookup(fresh, "http://h:80/good"), "good");
    EXPECT_EQ(lookup(fresh, "http://h:80/next"), "next");
}

TEST(Cache, MalformedAndOverlongLinesAreSkipped)
{
    TempDir dir;
    writeFile(dir.file("GIS_a"), "A");
    writeFile(dir.file("GIS_b"), "B");
    const std::string longUrl = "http://h:80/" + std::string(300, 'x');
    const std::string hugeLine(100000, 'y');
    // The index holds a one-word line, a URL over the length limit, a three-word line, a
    // 100000-character line, a blank line, a good tab line, and a good line that uses a blank for
    // the separator.
    writeFile(dir.file("GIS_index.db"),
              "lonely-word\n" + longUrl + "\t" + dir.file("GIS_a") + "\n" + "three words " +
                  dir.file("GIS_a") + "\n" + hugeLine + "\n" + "http://h:80/a\t" +
                  dir.file("GIS_a") + "\n\n" + "http://h:80/b " + dir.file("GIS_b") + "\n");
    Cache c(dir.path().c_str());
    // The URL is too long to be listed, so its line is skipped even though its data file exists.
    EXPECT_EQ(lookup(c, longUrl.c_str()), "<miss>");
    EXPECT_EQ(lookup(c, "three"), "<miss>");
    EXPECT_EQ(lookup(c, "http://h:80/a"), "A");
    // A blank works as well as a tab between URL and path.
    EXPECT_EQ(lookup(c, "http://h:80/b"), "B");
}

TEST(Cache, UnlistableURLsAreNotStored)
{
    TempDir dir;
    Cache c(dir.path().c_str());
    // A URL with a blank, an overlong URL and an empty one cannot form a two-word index line, so
    // none is stored.
    c.cacheIt("http://h:80/with blank", "x", 1);
    const std::string longUrl = "http://h:80/" + std::string(300, 'x');
    c.cacheIt(longUrl.c_str(), "x", 1);
    c.cacheIt("", "x", 1);
    EXPECT_TRUE(indexLines(dir).empty());
    EXPECT_EQ(lookup(c, "http://h:80/with blank"), "<miss>");
}

TEST(Cache, FilesAreNotWritableByOthers)
{
    TempDir dir;
    // With umask 0 the resulting modes come from the cache code alone, not from the test
    // environment.
    const mode_t old = ::umask(0);
    {
        Cache c(dir.path().c_str());
        c.cacheIt("http://h:80/a", "x", 1);
    }
    ::umask(old);
    const auto lines = indexLines(dir);
    ASSERT_EQ(lines.size(), 1u);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("GIS_index.db").c_str(), &st), 0);
    // Both the index and the data file end up 0644: owner write, read for all.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(lines[0].substr(lines[0].find('\t') + 1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Cache, IndexThatCannotBeOpened)
{
    ::testing::internal::CaptureStderr();
    // The directory does not exist, so opening the index fails, and the constructor prints one
    // line to stderr rather than ending the process.
    Cache c("/nonexistent-gis-cache");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cache init error: /nonexistent-gis-cache/GIS_index.db\n");
    EXPECT_FALSE(c.usable());
    // An unusable cache ignores stores and misses every lookup.
    c.cacheIt("http://h:80/a", "x", 1);
    EXPECT_EQ(lookup(c, "http://h:80/a"), "<miss>");
}

TEST(Cache, PlantedIndexLinkIsNotWrittenThrough)
{
    TempDir dir;
    writeFile(dir.file("victim"), "precious\n");
    // The index name is made a symbolic link to another file before the cache opens it.
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("GIS_index.db").c_str()), 0);
    ::testing::internal::CaptureStderr();
    Cache c(dir.path().c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cache init error: " + dir.file("GIS_index.db") + "\n");
    // The cache refuses the link and becomes unusable instead of following it.
    EXPECT_FALSE(c.usable());
    c.cacheIt("http://h:80/a", "x", 1);
    // The link target keeps its content after a store.
    EXPECT_EQ(readFile(dir.file("victim")), "precious\n");
}

TEST(CacheDeathTest, MissingCacheDirEndsTheProcess)
{
    // The variable is removed inside the death statement, so only the child process loses it. The
    // default constructor then exits with code 1 and the exact message.
    EXPECT_EXIT(
        {
            ::unsetenv("GIS_CACHE_DIR");
            Cache c;
        },
        ::testing::ExitedWithCode(1), "^Cannot find GIS_CACHE_DIR\n$");
}

TEST(Cache, DirectoryFromEnvironment)
{
    TempDir dir;
    ::setenv("GIS_CACHE_DIR", dir.path().c_str(), 1);
    Cache c;
    ::unsetenv("GIS_CACHE_DIR");
    EXPECT_EQ(c.directory(), dir.path());
    c.cacheIt("http://h:80/a", "x", 1);
    EXPECT_EQ(lookup(c, "http://h:80/a"), "x");
}

} // namespace
