// v5d reader: tagged and comp5d headers (well-formed, truncated, malformed), grids, validation.
#include "viewer/weather/v5d.h"

#include "tests/support/TestSupport.h"
#include "tools/mkv5d/V5dWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using v5dwrite::Bytes;
using v5dwrite::Description;

namespace {

// Ends a capture started with testing::internal::CaptureStdout and returns what was printed. Each
// CaptureStdout in this file is paired with exactly one such call, which is why some tests call it
// and drop the result.
std::string captured()
{
    return testing::internal::GetCapturedStdout();
}

bool writeBytes(const std::string &path, const Bytes &b)
{
    return v5dwrite::writeFile(path, b);
}

// Item contents here are built from 4-byte words. one() gives a 4-byte content, while two() and
// indexAndFloat() give 8-byte ones, the sizes the length==4 and length==8 checks in the header
// table compare against.
Bytes one(int v)
{
    Bytes b;
    b.i32(v);
    return b;
}

Bytes two(int a, int b)
{
    Bytes r;
    r.i32(a);
    r.i32(b);
    return r;
}

Bytes indexAndFloat(int i, float f)
{
    Bytes r;
    r.i32(i);
    r.f32(f);
    return r;
}

// The 8-byte start every tagged file needs: the identifier word, then a zero word. The header
// table shows that a 1 in the second word, or either word absent, is rejected as not a v5d file.
Bytes fileStart()
{
    Bytes b;
    b.i32(0x5635440A);
    b.i32(0);
    return b;
}

// The smallest valid tagged header: one variable "T" of 2 levels, 3 x 4 grid, two steps.
Bytes validItems()
{
    Bytes b;
    // Tag 1002 carries the variable count and 1004 and 1005 the rows and columns, as the messages
    // in later tests show. Tag 1006 gives its level count to every variable counted so far.
    b.item(1001, one(2));
    b.item(1002, one(1));
    Bytes name;
    name.i32(0);
    name.text("T", 10);
    b.item(1003, name);
    b.item(1004, one(3));
    b.item(1005, one(4));
    b.item(1006, one(2));
    // Each 1010 and 1011 item is an (index, value) pair: step 0 at 120000 and step 1 at 130000,
    // both on date 26100, so the second step is strictly later.
    b.item(1010, two(0, 120000));
    b.item(1010, two(1, 130000));
    b.item(1011, two(0, 26100));
    b.item(1011, two(1, 26100));
    // Tag 2000 selects vertical system 0 and tag 2002 gives its level increment of 1.0. The
    // validation table shows that a zero increment is rejected.
    b.item(2000, one(0));
    Bytes increment;
    increment.f32(1.0f);
    b.item(2002, increment);
    return b;
}

// Tag 9999 with empty content ends the item list. Without it the reader runs to the end of the
// file and reports premature EOF, as in the NoEndTag case.
Bytes endTag()
{
    Bytes b;
    b.item(9999, Bytes{});
    return b;
}

// Two variables of 2 and 3 levels, the second starting at level 1, over three steps. The third
// step falls on the next date at time 0, so it is still later than 130000 on 26100.
Description smallDescription(int compressMode)
{
    Description d;
    d.rows = 3;
    d.columns = 4;
    d.compressMode = compressMode;
    d.variables = {{"T", "K", 2, 0}, {"U", "m/s", 3, 1}};
    d.dates = {26100, 26100, 26101};
    d.times = {120000, 130000, 0};
    d.verticalSystem = 0;
    d.verticalArgs = {0.5f, 1.5f};
    d.projection = 1;
    d.projArgs = {47.0f, 8.0f, 0.25f, 0.5f};
    return d;
}

// Deterministic values of (time, var) with one missing value per grid.
std::vector<float> sampleGrid(const Description &d, int t, int var)
{
    // Values are 100 per variable plus 10 per step plus 0.25 per cell, so step 2 of variable 1
    // runs 120, 120.25, 120.5 and so on. Every grid built here has at least 24 cells, so index 5
    // exists.
    const int nl = d.variables[static_cast<size_t>(var)].levels;
    std::vector<float> g(static_cast<size_t>(d.rows * d.columns * nl));
    for (size_t i = 0; i < g.size(); i++)
        g[i] = static_cast<float>(100 * var + 10 * t) + 0.25f * static_cast<float>(i);
    // The planted value must come back as V5D_MISSING exactly in every compress mode, which the
    // round-trip test checks apart from its tolerance.
    g[5] = V5D_MISSING;
    return g;
}

Bytes sampleFile(const Description &d)
{
    // Records follow the header in step-major order, with all variables of step 0 first. This
    // matches TimeStepSize being the sum of the per-variable record sizes.
    Bytes b = v5dwrite::taggedHeader(d);
    for (size_t t = 0; t < d.dates.size(); t++)
        for (size_t v = 0; v < d.variables.size(); v++)
            b.append(v5dwrite::gridRecord(
                d, static_cast<int>(v),
                sampleGrid(d, static_cast<int>(t), static_cast<int>(v)).data()));
    return b;
}

// Fixture holding one v5dstruct that every open() reuses. Each write goes to a new numbered file
// in a temporary directory, so earlier files stay intact.
class V5dFile : public testing::Test {
protected:
    std::string put(const Bytes &b)
    {
        // count makes f0.v5d, f1.v5d and so on distinct within a test. EXPECT_TRUE records a
        // failed write but still returns the path, so the open that follows reports its own
        // failure.
        const std::string path = dir.file("f" + std::to_string(count++) + ".v5d");
        EXPECT_TRUE(writeBytes(path, b));
        return path;
    }

    // Opens into the fixture's description with standard output captured into `out`.
    v5dstruct *open(const Bytes &b)
    {
        const std::string path = put(b);
        // A struct still open from an earlier open() in the same test is closed first, so a test
        // can open several files in a row into v. OpenMode 'r' is what a successful open leaves.
        if (v.OpenMode == 'r')
            v5dCloseFile(&v);
        // Capture starts before the open so that every message the reader prints lands in out,
        // including warnings on a file that still opens.
        testing::internal::CaptureStdout();
        v5dstruct *r = v5dOpenFile(path.c_str(), &v);
        out = captured();
        return r;
    }

    void TearDown() override
    {
        // Closes only a struct left open. A failed open or an explicit v5dCloseFile leaves
        // OpenMode 0, and CloseTwiceIsReported shows that a second close prints an error.
        if (v.OpenMode == 'r')
            v5dCloseFile(&v);
    }

    testsupport::TempDir dir;
    int count = 0;
    // Value-initialised so that OpenMode is 0 before the first open, and the first open() does not
    // try to close anything.
    v5dstruct v{};
    std::string out;
};

TEST(V5dStruct, InitialisedDescription)
{
    // Checks the defaults a fresh struct starts from: projection and vertical system unset at -1,
    // compress mode 1, no open file, and min/max bounds at opposite extremes so any real value
    // narrows them.
    v5dstruct *v = v5dNewStruct();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Projection, -1);
    EXPECT_EQ(v->VerticalSystem, -1);
    EXPECT_EQ(v->CompressMode, 1);
    EXPECT_STREQ(v->VersionText, "4.2a");
    EXPECT_EQ(v->FileDescriptor, -1);
    EXPECT_EQ(v->OpenMode, 0);
    EXPECT_EQ(v->NumVars, 0);
    // Index 29 is the last variable slot, given the 30-variable maximum reported elsewhere in
    // these tests.
    EXPECT_FLOAT_EQ(v->MinValue[29], 1.0e35f);
    EXPECT_FLOAT_EQ(v->MaxValue[0], -1.0e35f);
    v5dFreeStruct(v);
}

TEST_F(V5dFile, RoundTripOfEveryCompressMode)
{
    // Modes 1, 2 and 4 are the bytes stored per value. Each pass opens a fresh file into the same
    // struct and closes it at the end.
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        const Description d = smallDescription(mode);
        ASSERT_EQ(open(sampleFile(d)), &v) << out;
        EXPECT_EQ(out, "");
        // HeaderKind 0 marks a tagged header. The comp5d tests find their identifier word stored
        // here instead.
        EXPECT_EQ(v.HeaderKind, 0);
        EXPECT_EQ(v.NumTimes, 3);
        EXPECT_EQ(v.NumVars, 2);
        EXPECT_EQ(v.NumRows, 3);
        EXPECT_EQ(v.NumColumns, 4);
        EXPECT_EQ(v.NumLevels[0], 2);
        EXPECT_EQ(v.NumLevels[1], 3);
        EXPECT_EQ(v.LowLevel[1], 1);
        EXPECT_STREQ(v.VarName[1], "U");
        EXPECT_STREQ(v.Units[1], "m/s");
        EXPECT_EQ(v.StepTime[1], 130000);
        EXPECT_EQ(v.StepDate[2], 26101);
        EXPECT_EQ(v.CompressMode, mode);
        EXPECT_EQ(v.Projection, 1);
        EXPECT_FLOAT_EQ(v.ProjArgs[3], 0.5f);
        EXPECT_FLOAT_EQ(v.VerticalArgs[1], 1.5f);
        // A record is 8 bytes per level plus mode bytes per cell. Variable 0 in mode 2 is 8*2 +
        // 3*4*2*2 = 64 bytes; variable 1 in mode 1 is 24 + 36 = 60.
        EXPECT_EQ(v.GridRecordSize[0], 8 * 2 + 3 * 4 * 2 * mode);
        EXPECT_EQ(v.GridRecordSize[1], 8 * 3 + 3 * 4 * 3 * mode);
        EXPECT_EQ(v.TimeStepSize, v.GridRecordSize[0] + v.GridRecordSize[1]);
        // v5dSizeofGrid counts only the packed values, without the 8-byte per-level headers.
        EXPECT_EQ(v5dSizeofGrid(&v, 0, 1), 3 * 4 * 3 * mode);

        for (int t = 0; t < 3; t++) {
            for (int var = 0; var < 2; var++) {
                const std::vector<float> want = sampleGrid(d, t, var);
                // Filled with -7 so that any cell the reader leaves untouched shows up as a
                // mismatch.
                std::vector<float> got(want.size(), -7.0f);
                ASSERT_EQ(v5dReadGrid(&v, t, var, got.data()), 1);
                // One-byte values are quantised per level and get 0.02 of slack, two-byte values
                // get 1e-3, and four-byte values are stored as floats and must match exactly.
                const float tolerance = mode == 1 ? 0.02f : mode == 2 ? 1e-3f : 0.0f;
                for (size_t i = 0; i < want.size(); i++) {
                    // Any expected value at or above 1e30 is the planted missing value.
                    if (want[i] >= 1e30f)
                        EXPECT_EQ(got[i], V5D_MISSING) << i;
                    else
                        EXPECT_NEAR(got[i], want[i], tolerance) << t << " " << var << " " << i;
                }
            }
        }
        // A successful close returns 1 and resets both FileDescriptor and OpenMode, which the next
        // pass and TearDown depend on.
        EXPECT_EQ(v5dCloseFile(&v), 1);
        EXPECT_EQ(v.FileDescriptor, -1);
        EXPECT_EQ(v.OpenMode, 0);
    }
}

TEST_F(V5dFile, NewDescriptionWhenNoneGiven)
{
    const std::string path = put(sampleFile(smallDescription(1)));
    // With no struct passed, the reader allocates one, released here with v5dFreeStruct. A file
    // that does not exist yields null.
    v5dstruct *mine = v5dOpenFile(path.c_str(), nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->OpenMode, 'r');
    EXPECT_GE(mine->FileDescriptor, 0);
    v5dFreeStruct(mine);
    EXPECT_EQ(v5dOpenFile(dir.file("absent.v5d").c_str(), nullptr), nullptr);
}

TEST_F(V5dFile, CloseTwiceIsReported)
{
    ASSERT_EQ(open(sampleFile(smallDescription(1))), &v);
    EXPECT_EQ(v5dCloseFile(&v), 1);
    testing::internal::CaptureStdout();
    // The first close already reset OpenMode, so the second is refused with 0 and a message.
    EXPECT_EQ(v5dCloseFile(&v), 0);
    EXPECT_EQ(captured(), "Error in v5dCloseFile: bad v5dstruct argument\n");
}

// One header-table row: the bytes to open, whether the open must succeed, and a substring the
// printed output must contain.
struct HeaderCase {
    const char *name;
    Bytes bytes;
    bool opens;
    const char *message; // expected somewhere in the output
};

// Extra items go after the complete valid set and before the end tag, so a repeated tag overrides
// the earlier one; BadVerticalSystemGoesOn replaces system 0 with 7 this way. end=false leaves the
// end tag off.
Bytes withItems(std::initializer_list<std::pair<int, Bytes>> items, bool end = true)
{
    Bytes b = fileStart();
    b.append(validItems());
    for (const auto &[tag, content] : items)
        b.item(tag, content);
    if (end)
        b.append(endTag());
    return b;
}

// Plain 4-byte words with no item framing, for identifiers and hand-made item headers.
Bytes raw(std::initializer_list<int> words)
{
    Bytes b;
    for (int w : words)
        b.i32(w);
    return b;
}

// Takes its argument by value, so the caller's bytes stay whole.
Bytes cut(Bytes b, size_t n)
{
    b.data.resize(n);
    return b;
}

// count is the number written into the content and listed is how many floats really follow. A
// mismatch gives a content whose length disagrees with its own count: floats(3, 2) is 12 bytes
// where 16 are expected.
Bytes floats(int count, int listed)
{
    Bytes b;
    b.i32(count);
    for (int i = 0; i < listed; i++)
        b.f32(static_cast<float>(i));
    return b;
}

std::vector<HeaderCase> headerCases()
{
    // Each buffer is off from what its tag needs: a 9-byte version where 10 are checked, a 13-byte
    // name (4 + 9) against 14, and 20-byte units (4 + 16) against 24.
    Bytes text9;
    text9.text("4.2", 9);
    Bytes name13;
    name13.i32(0);
    name13.text("X", 9);
    Bytes units20;
    units20.i32(0);
    units20.text("K", 16);
    // Three bytes of content for an unknown tag, which the reader must skip by its length and
    // still open the file.
    Bytes junk;
    junk.text("abc", 3);
    // Cut points are counted from the 8-byte file start. Adding 6 lands inside the first item's
    // 8-byte tag-and-length pair; adding 10 lands two bytes into its 4-byte content.
    return {
        {"EmptyFile", Bytes{}, false, "Error: not a v5d file\n"},
        {"ThreeBytes", cut(fileStart(), 3), false, "Error: not a v5d file\n"},
        {"OtherIdentifier", raw({0x12345678, 0}), false, "Error: not a v5d file\n"},
        {"IdentifierWithoutZero", raw({0x5635440A, 1}), false, "Error: not a v5d file\n"},
        {"IdentifierOnly", raw({0x5635440A}), false, "Error: not a v5d file\n"},
        {"NoEndTag", withItems({}, false), false, "Error while reading header, premature EOF\n"},
        {"CutInsideTag", cut(withItems({}), fileStart().data.size() + 6), false, "premature EOF"},
        {"CutInsideContent", cut(withItems({}), fileStart().data.size() + 10), false,
         "premature EOF"},
        {"VersionLength", withItems({{1000, text9}}), false, "length==10"},
        {"CountLength", withItems({{1001, two(1, 2)}}), false, "length==4"},
        {"NameLength", withItems({{1003, name13}}), false, "length==14"},
        {"LevelsLength", withItems({{1007, one(2)}}), false, "length==8"},
        {"TimeLength", withItems({{1010, one(2)}}), false, "length==8"},
        {"UnitsLength", withItems({{1015, units20}}), false, "length==24"},
        {"TooManyVertArgs", withItems({{2100, floats(102, 102)}}), false, "numargs <= MAXVERTARGS"},
        {"NegativeVertArgs", withItems({{2100, floats(-1, 0)}}), false, "numargs <= MAXVERTARGS"},
        {"VertArgsLength", withItems({{2100, floats(3, 2)}}), false, "length==numargs*4+4"},
        {"TooManyProjArgs", withItems({{3100, floats(101, 101)}}), false, "numargs <= MAXPROJARGS"},
        {"ProjArgsLength", withItems({{3100, floats(1, 2)}}), false, "length==4*numargs+4"},
        {"BadProjection", withItems({{3000, one(5)}}), false,
         "Error while reading header, bad projection (5)\n"},
        {"EmptyUnknownTag", withItems({{4242, Bytes{}}}), true, "Unknown tag: 4242  length=0\n"},
        {"UnknownTagSkipped", withItems({{4242, junk}}), true, "Unknown tag: 4242  length=3\n"},
        {"BadVerticalSystemGoesOn", withItems({{2000, one(7)}}), true,
         "Error: bad vertical coordinate system: 7\n"},
    };
}

// The parameter is an index into headerCases(), which is rebuilt on each call, so each test and
// the name generator get their own copy of the rows.
class HeaderTable : public V5dFile, public testing::WithParamInterface<size_t> {};

TEST_P(HeaderTable, OpensOrFailsWithItsMessage)
{
    const HeaderCase c = headerCases()[GetParam()];
    SCOPED_TRACE(c.name);
    v5dstruct *r = open(c.bytes);
    // Every case checks its message, including cases that open, since warnings on a usable file
    // are printed too.
    EXPECT_EQ(r != nullptr, c.opens) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // A rejected header must leave the struct closed, which also keeps TearDown from closing it.
    if (!c.opens) {
        EXPECT_EQ(v.FileDescriptor, -1);
        EXPECT_EQ(v.OpenMode, 0);
    }
}

// The range covers every row, and the generator names each instance after its row's name field.
INSTANTIATE_TEST_SUITE_P(V5dHeader, HeaderTable, testing::Range<size_t>(0, headerCases().size()),
                         [](const testing::TestParamInfo<size_t> &param) {
                             return std::string(headerCases()[param.param].name);
                         });

TEST_F(V5dFile, NegativeItemLengthIsRejectedInsteadOfLooping)
{
    Bytes b = fileStart();
    b.append(validItems());
    // Tag and length are written by hand, since item() would write the true length of its content.
    b.i32(4242);
    b.i32(-16); // would seek back onto this tag forever
    b.append(endTag());
    EXPECT_EQ(open(b), nullptr);
    EXPECT_NE(out.find("length>=0"), std::string::npos) << out;
}

// Each index lies outside the table its tag writes: 30 and 400 equal the variable and step
// maximums reported elsewhere, and -1 is below zero. The test treats 1000000 and 101 as outside
// their tables too. All such items must be dropped without touching neighbouring fields.
TEST_F(V5dFile, IndicesOutsideTheTablesAreIgnored)
{
    Bytes name30, nameNeg;
    name30.i32(30);
    name30.text("OVER", 10);
    nameNeg.i32(-1);
    nameNeg.text("UNDER", 10);
    Bytes units;
    units.i32(30);
    units.text("xx", 20);
    ASSERT_EQ(open(withItems({{1003, name30},
                              {1003, nameNeg},
                              {1015, units},
                              {1007, two(30, 9)},
                              {1008, two(-1, 9)},
                              {1010, two(400, 99)},
                              {1011, two(-1, 99)},
                              {1012, indexAndFloat(30, 5.0f)},
                              {1013, indexAndFloat(1000000, 5.0f)},
                              {2003, indexAndFloat(101, 5.0f)}})),
              &v)
        << out;
    // The fields that follow the tables in memory are untouched.
    EXPECT_STREQ(v.Units[0], "");
    // Step 0 values from validItems survive, even though tags 1010 and 1011 were also given
    // indices 400 and -1.
    EXPECT_EQ(v.StepTime[0], 120000);
    EXPECT_EQ(v.StepDate[0], 26100);
    EXPECT_FLOAT_EQ(v.MinValue[0], 1.0e35f);
    EXPECT_EQ(v.GridCodeA[0][0], 0);
    EXPECT_EQ(v.Projection, -1);
    EXPECT_EQ(v.LowLevel[0], 0);
    EXPECT_STREQ(v.VarName[0], "T");
}

TEST_F(V5dFile, LevelCountAppliesOnlyToVariablesCountedSoFar)
{
    Bytes b = fileStart();
    b.item(1006, one(5)); // before NumVars: no variable yet
    b.item(1002, one(3));
    b.append(endTag());
    // A 1006 item seen before any variable count sets no levels, so variable 0 stays at 0.
    ASSERT_EQ(open(b), &v);
    EXPECT_EQ(v.NumLevels[0], 0);

    Bytes c = fileStart();
    c.item(1002, one(3));
    c.item(1006, one(5));
    c.append(endTag());
    // With three variables counted first, variables 0 to 2 get 5 levels and slot 3 stays at 0.
    // open() closes the first file before reusing v.
    ASSERT_EQ(open(c), &v);
    EXPECT_EQ(v.NumLevels[0], 5);
    EXPECT_EQ(v.NumLevels[2], 5);
    EXPECT_EQ(v.NumLevels[3], 0);
}

TEST_F(V5dFile, ProjectionDependentTagsFollowTheProjectionReadSoFar)
{
    // Wraps one float as a 4-byte item content.
    auto f = [](float x) {
        Bytes b;
        b.f32(x);
        return b;
    };
    // Tag 3009 lands in a different slot under each projection: it is skipped with none set, goes
    // to ProjArgs[4] under projection 2 and to ProjArgs[1] under 3. Tags 3004, 3010 and 3013 fill
    // slots 5, 0 and 6. The final 3011 is ignored under projection 4, leaving ProjArgs[2] at 0.
    ASSERT_EQ(open(withItems({{3009, f(1.0f)}, // no projection yet: skipped
                              {3000, one(2)},
                              {3004, f(2.0f)},
                              {3009, f(3.0f)},
                              {3000, one(3)},
                              {3009, f(4.0f)},
                              {3010, f(5.0f)},
                              {3000, one(4)},
                              {3013, f(6.0f)},
                              {3011, f(7.0f)}})), // projection 4: skipped
              &v)
        << out;
    EXPECT_FLOAT_EQ(v.ProjArgs[5], 2.0f);
    EXPECT_FLOAT_EQ(v.ProjArgs[4], 3.0f);
    EXPECT_FLOAT_EQ(v.ProjArgs[1], 4.0f);
    EXPECT_FLOAT_EQ(v.ProjArgs[0], 5.0f);
    EXPECT_FLOAT_EQ(v.ProjArgs[6], 6.0f);
    EXPECT_FLOAT_EQ(v.ProjArgs[2], 0.0f);
    // The last projection item read is the one kept.
    EXPECT_EQ(v.Projection, 4);
}

TEST_F(V5dFile, ThirtyOneVariablesOpenButCannotBeRead)
{
    Bytes b = fileStart();
    b.append(validItems());
    // Overrides the count of 1 with 31, one past the maximum. The 1006 item must come after it,
    // because levels apply only to variables already counted.
    b.item(1002, one(31));
    b.item(1006, one(2));
    b.append(endTag());
    // The open succeeds with only a printed warning, but grid reads on this struct then fail.
    ASSERT_EQ(open(b), &v) << out;
    EXPECT_NE(out.find("Too many variables: 31  (Maximum is 30)\n"), std::string::npos) << out;
    std::vector<float> grid(24, -7.0f);
    testing::internal::CaptureStdout();
    // Neither the out-of-range variable 30 nor variable 0 reads, and the buffer keeps its -7 fill.
    EXPECT_EQ(v5dReadGrid(&v, 0, 30, grid.data()), 0);
    EXPECT_EQ(v5dReadGrid(&v, 0, 0, grid.data()), 0);
    EXPECT_NE(captured().find("Error in v5dReadGrid"), std::string::npos);
    EXPECT_EQ(grid[0], -7.0f);
}

TEST_F(V5dFile, HugeDimensionsAreNeverAllocated)
{
    Bytes b = fileStart();
    b.append(validItems());
    // Both dimensions far exceed the 200 maximum. The open still succeeds, while TimeStepSize and
    // the grid size must stay 0 and no read may write into the 24-cell buffer.
    b.item(1004, one(1000000000));
    b.item(1005, one(1000000000));
    b.append(endTag());
    ASSERT_EQ(open(b), &v) << out;
    EXPECT_NE(out.find("Too many rows: 1000000000 (200 is maximum)"), std::string::npos);
    EXPECT_EQ(v.TimeStepSize, 0);
    EXPECT_EQ(v5dSizeofGrid(&v, 0, 0), 0);
    std::vector<float> grid(24, -7.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(v5dReadGrid(&v, 0, 0, grid.data()), 0);
    // Ends the capture; the message text is not checked here.
    captured();
    EXPECT_EQ(grid[0], -7.0f);
}

TEST_F(V5dFile, BadCompressModeFailsGridReadsCleanly)
{
    // Tag 1014 sets the compress mode. A 3 is not one of 1, 2 or 4, so the file opens with a
    // warning and every grid read must fail without writing.
    ASSERT_EQ(open(withItems({{1014, one(3)}})), &v);
    EXPECT_NE(out.find("Bad CompressMode: 3 (must be 1, 2 or 4)\n"), std::string::npos) << out;
    std::vector<float> grid(24, -7.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(v5dReadGrid(&v, 0, 0, grid.data()), 0);
    captured();
    EXPECT_EQ(grid[0], -7.0f);
}

TEST_F(V5dFile, BadGridArgumentsAreReported)
{
    ASSERT_EQ(open(sampleFile(smallDescription(1))), &v);
    // 36 cells is the larger of the two variables' grids, 3*4*3.
    std::vector<float> grid(36, -7.0f);
    testing::internal::CaptureStdout();
    // Step 3 equals NumTimes, one past the last step; variable 2 likewise equals NumVars.
    EXPECT_EQ(v5dReadGrid(&v, 3, 0, grid.data()), 0);
    EXPECT_EQ(v5dReadGrid(&v, -1, 0, grid.data()), 0);
    EXPECT_EQ(v5dReadGrid(&v, 0, 2, grid.data()), 0);
    // Buffers for v5dReadCompressedGrid: per-level ga and gb plus the packed bytes. The bad
    // arguments must be rejected before any read result is used.
    float ga[MaxLevels], gb[MaxLevels];
    unsigned char stored[64];
    EXPECT_EQ(v5dReadCompressedGrid(&v, 5, 0, ga, gb, stored), 0);
    EXPECT_EQ(v5dReadCompressedGrid(&v, 0, -2, ga, gb, stored), 0);
    // One message per failed call, in call order, each naming the function that was called.
    EXPECT_EQ(captured(), "Error in v5dReadGrid: bad timestep argument (3)\n"
                          "Error in v5dReadGrid: bad timestep argument (-1)\n"
                          "Error in v5dReadGrid: bad variable argument (2)\n"
                          "Error in v5dReadCompressedGrid: bad timestep argument (5)\n"
                          "Error in v5dReadCompressedGrid: bad var argument (-2)\n");
    EXPECT_EQ(grid[0], -7.0f);
}

TEST_F(V5dFile, TruncatedGridFailsAndLeavesTheOutputAlone)
{
    Bytes b = sampleFile(smallDescription(2));
    // Dropping 5 bytes cuts into the last record, step 2 of variable 1, yet the open still
    // succeeds.
    b.data.resize(b.data.size() - 5);
    ASSERT_EQ(open(b), &v);
    std::vector<float> grid(36, -7.0f);
    testing::internal::CaptureStdout();
    // The failure is reported under v5dReadCompressedGrid even though v5dReadGrid was called, and
    // grid keeps its -7 fill.
    EXPECT_EQ(v5dReadGrid(&v, 2, 1, grid.data()), 0);
    EXPECT_EQ(captured(), "Error in v5dReadCompressedGrid: read failed, bad file?\n");
    EXPECT_EQ(grid[0], -7.0f);
    EXPECT_EQ(v5dReadGrid(&v, 2, 0, grid.data()), 1); // the complete records still read
}

TEST(V5dDecompress, OneByteLevelsWithZeroSnap)
{
    // The arguments are 2 rows, 1 column, 2 levels and 1 byte per value, so level 0 holds bytes 20
    // and 21 and level 1 holds 255 and 0. Per these expectations, byte s gives s*ga + gb: 21*0.5 -
    // 10 = 0.5, 255 is missing, and 0*0.5 - 10.25 = -10.25.
    const unsigned char stored[4] = {20, 21, 255, 0};
    const float ga[2] = {0.5f, 0.5f};
    const float gb[2] = {-10.0f, -10.25f}; // the second level has a fraction: no snap
    float out[4];
    v5dDecompressGrid(2, 1, 2, 1, stored, ga, gb, out);
    // 20*0.5 - 10 is exactly 0 on a level whose gb is a whole number, and the test expects 5e-7
    // there instead.
    EXPECT_FLOAT_EQ(out[0], 5e-7f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 1.0e35f);
    EXPECT_FLOAT_EQ(out[3], -10.25f);
}

TEST(V5dDecompress, TwoAndFourByteValues)
{
    // In 2-byte mode, 65535 is the missing marker. 0 decodes to 0*0.01 - 5 = -5 and 1000 to
    // 1000*0.01 - 5 = 5.
    const unsigned short shorts[3] = {0, 65535, 1000};
    const float ga[1] = {0.01f}, gb[1] = {-5.0f};
    float out[3];
    v5dDecompressGrid(3, 1, 1, 2, shorts, ga, gb, out);
    EXPECT_FLOAT_EQ(out[0], -5.0f);
    EXPECT_EQ(out[1], 1.0e35f);
    EXPECT_FLOAT_EQ(out[2], 5.0f);

    const float raw4[3] = {-1.5f, 1.0e35f, 123.25f};
    // In 4-byte mode the values are raw floats and ga and gb are not applied, so the output
    // matches the input bit for bit, 1e35 included.
    v5dDecompressGrid(1, 3, 1, 4, raw4, ga, gb, out);
    EXPECT_EQ(std::memcmp(out, raw4, sizeof raw4), 0);
}

TEST(V5dDates, ConversionsBothWays)
{
    // Per the expected formulas, two-digit years 01 and 26 count 101 and 126 whole years and 99
    // counts 99, each plus a leap day every four years plus the day of year. So 1001 is 36865 + 25
    // + 1 = 36891.
    EXPECT_EQ(v5dYYDDDtoDays(1001), 365 * 101 + 100 / 4 + 1);
    EXPECT_EQ(v5dYYDDDtoDays(99365), 365 * 99 + 98 / 4 + 365);
    EXPECT_EQ(v5dYYDDDtoDays(26347), 365 * 126 + 125 / 4 + 347);
    // The round trips cover both year ranges, day numbers 001 and 365, and a mid-year day.
    for (int yyddd : {1001, 26347, 60001, 99365, 49200}) {
        SCOPED_TRACE(yyddd);
        EXPECT_EQ(v5dDaysToYYDDD(v5dYYDDDtoDays(yyddd)), yyddd);
    }
    // 123456 reads as 12 h 34 min 56 s, which is 45296 seconds.
    EXPECT_EQ(v5dHHMMSStoSeconds(123456), 12 * 3600 + 34 * 60 + 56);
    EXPECT_EQ(v5dSecondsToHHMMSS(12 * 3600 + 34 * 60 + 56), 123456);
    EXPECT_EQ(v5dSecondsToHHMMSS(0), 0);
    // Values read from a file never overflow.
    v5dDaysToYYDDD(2147483647);
    v5dSecondsToHHMMSS(2147483647);
    v5dHHMMSStoSeconds(-2147483647 - 1);
    v5dYYDDDtoDays(-2147483647 - 1);
    // Height 0 gives 1012.5, and 7.2 height units lower the pressure by a factor of e, per these
    // expectations.
    EXPECT_FLOAT_EQ(height_to_pressure(0.0f), 1012.5f);
    EXPECT_NEAR(height_to_pressure(7.2f), 1012.5f / 2.7182818f, 1e-3);
}

// A description that passes every check, for the validation table.
v5dstruct validStruct()
{
    // v5dInitStruct sets the defaults checked in InitialisedDescription. The fields below then
    // give two steps one hour apart on one date, a 3 x 3 grid with one 3-level variable, a
    // non-zero level increment, and projection 1 with non-zero ProjArgs[2] and [3].
    v5dstruct v;
    v5dInitStruct(&v);
    v.NumTimes = 2;
    v.NumVars = 1;
    std::strcpy(v.VarName[0], "T");
    v.NumRows = 3;
    v.NumColumns = 3;
    v.NumLevels[0] = 3;
    v.StepDate[0] = v.StepDate[1] = 26100;
    v.StepTime[0] = 120000;
    v.StepTime[1] = 130000;
    v.VerticalSystem = 0;
    v.VerticalArgs[1] = 1.0f;
    v.Projection = 1;
    v.ProjArgs[2] = v.ProjArgs[3] = 1.0f;
    return v;
}

// change edits a valid struct into the case; a captureless lambda converts to this plain function
// pointer.
struct VerifyCase {
    const char *name;
    void (*change)(v5dstruct &);
    const char *message; // null: valid
};

// Each row changes one thing from validStruct and names the message that must begin the output, or
// null where the struct stays valid.
const VerifyCase verifyCases[] = {
    {"Valid", [](v5dstruct &) {}, nullptr},
    {"NegativeVars", [](v5dstruct &v) { v.NumVars = -1; }, "Invalid number of variables: -1\n"},
    {"EmptyName", [](v5dstruct &v) { v.VarName[0][0] = 0; },
     "Missing variable name: VarName[0]=\"\"\n"},
    {"TooManyTimes", [](v5dstruct &v) { v.NumTimes = 401; },
     "Too many timesteps: 401  (Maximum is 400)\n"},
    {"TimeBackDateForward",
     [](v5dstruct &v) {
         // A later date outweighs an earlier time of day, so this ordering is valid.
         v.StepDate[1] = 26101;
         v.StepTime[1] = 0;
     },
     nullptr},
    {"SameTimestamp", [](v5dstruct &v) { v.StepTime[1] = 120000; },
     "Timestamp for step 1 must be later than step 0\n"},
    {"EarlierDate",
     [](v5dstruct &v) {
         // An earlier date loses even with a later time of day.
         v.StepDate[1] = 26099;
         v.StepTime[1] = 230000;
     },
     "Timestamp for step 1 must be later than step 0\n"},
    {"OneRow", [](v5dstruct &v) { v.NumRows = 1; }, "Too few rows: 1 (2 is minimum)\n"},
    {"ManyColumns", [](v5dstruct &v) { v.NumColumns = 201; },
     "Too many columns: 201 (200 is maximum)\n"},
    {"NegativeLowLevel", [](v5dstruct &v) { v.LowLevel[0] = -1; },
     "Low level cannot be negative for var T: -1\n"},
    {"NoLevels", [](v5dstruct &v) { v.NumLevels[0] = 0; },
     "Too few levels for var T: 0 (1 is minimum)\n"},
    {"TooHigh",
     [](v5dstruct &v) {
         // The top level is LowLevel + NumLevels = 98 + 3 = 101, one past the 100 allowed.
         v.LowLevel[0] = 98;
         v.NumLevels[0] = 3;
     },
     "Too many levels for var T: 101 (100 is maximum)\n"},
    {"CompressMode", [](v5dstruct &v) { v.CompressMode = 8; },
     "Bad CompressMode: 8 (must be 1, 2 or 4)\n"},
    {"VerticalSystem", [](v5dstruct &v) { v.VerticalSystem = 4; },
     "VerticalSystem = 4, must be in 0..3\n"},
    {"ZeroIncrement", [](v5dstruct &v) { v.VerticalArgs[1] = 0.0f; },
     "Vertical level increment is zero, must be non-zero\n"},
    {"HeightsFall",
     [](v5dstruct &v) {
         // System 2 lists one height per level. The third height equals the second, so the heights
         // do not strictly rise.
         v.VerticalSystem = 2;
         v.VerticalArgs[0] = 0.0f;
         v.VerticalArgs[1] = 1.0f;
         v.VerticalArgs[2] = 1.0f;
     },
     "Height[2]=1.000000 <= Height[1]=1.000000, level heights must increase\n"},
    {"PressuresRise",
     [](v5dstruct &v) {
         // System 3 levels are compared as pressures. Levels 0 and 1 both at height 0 give 1012.5,
         // as the message shows, which fails the strictly decreasing check.
         v.VerticalSystem = 3;
         v.VerticalArgs[0] = 0.0f;
         v.VerticalArgs[1] = 0.0f;
         v.VerticalArgs[2] = 1.0f;
     },
     "Pressure[1]=1012.500000 >= Pressure[0]=1012.500000, level pressures must decrease\n"},
    {"Projection", [](v5dstruct &v) { v.Projection = 5; }, "Projection = 5, must be in 0..4\n"},
    {"CylindricalColumns", [](v5dstruct &v) { v.ProjArgs[3] = 0.0f; },
     "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)\n"},
    {"LambertLat",
     [](v5dstruct &v) {
         // ProjArgs[0] at 90 shows that the latitude bound is inclusive, so the error comes from
         // ProjArgs[1] at -91.
         v.Projection = 2;
         v.ProjArgs[0] = 90.0f; // inclusive bound passes
         v.ProjArgs[1] = -91.0f;
         v.ProjArgs[5] = 1.0f;
     },
     "Lat2 (ProjArgs[1] out of range: -91\n"},
    {"RotatedLongitude",
     [](v5dstruct &v) {
         v.Projection = 4;
         v.ProjArgs[2] = v.ProjArgs[3] = 1.0f;
         // Longitude 181 is just past the +/-180 bound.
         v.ProjArgs[6] = 181.0f;
     },
     "Central Longitude (ProjArgs[6]) out of range: 181  (must be in +/-180)\n"},
};

// Lets gtest print a case by its name in failure output instead of as raw bytes.
void PrintTo(const VerifyCase &c, std::ostream *os)
{
    *os << c.name;
}

class VerifyTable : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyTable, ReportsEachViolation)
{
    v5dstruct v = validStruct();
    GetParam().change(v);
    testing::internal::CaptureStdout();
    const int valid = v5dVerifyStruct(&v);
    const std::string text = captured();
    if (GetParam().message) {
        EXPECT_EQ(valid, 0);
        // rfind at position 0 matches only at the start, so the case's own message must be the
        // first thing printed, even if later checks print more.
        EXPECT_EQ(text.rfind(GetParam().message, 0), 0u) << text; // its message comes first
    } else {
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(text, "");
    }
}

INSTANTIATE_TEST_SUITE_P(V5dVerify, VerifyTable, testing::ValuesIn(verifyCases),
                         [](const testing::TestParamInfo<VerifyCase> &param) {
                             return std::string(param.param.name);
                         });

TEST(V5dVerify, NullIsInvalidAndHugeCountsStayInsideTheTables)
{
    // Null is refused outright.
    EXPECT_EQ(v5dVerifyStruct(nullptr), 0);
    v5dstruct v = validStruct();
    // Counts at the int maximum must be reported rather than used to index the per-variable and
    // per-step tables.
    v.NumVars = 2147483647;
    v.NumTimes = 2147483647;
    v.VerticalSystem = 2;
    v.LowLevel[0] = 2147483647;
    testing::internal::CaptureStdout();
    EXPECT_EQ(v5dVerifyStruct(&v), 0);
    EXPECT_NE(captured().find("Too many variables"), std::string::npos);
}

// comp5d files, built field by field.
Bytes comp81(int numTimes, int numVars, int nr, int nc, int nl, float ga, float gb)
{
    // Layout of a comp5d file with this identifier: 6 words and 6 floats (48 bytes), then day and
    // second tables of 400 entries and 30 names of 4 bytes whatever the counts, then, per step and
    // variable, a ga/gb pair and the cells rounded up to a multiple of 4 bytes.
    Bytes b;
    b.i32(static_cast<int>(0x80808081u));
    b.i32(numTimes);
    b.i32(numVars);
    b.i32(nr);
    b.i32(nc);
    b.i32(nl);
    b.f32(40.0f); // ProjArgs[0]
    b.f32(90.0f); // ProjArgs[1]
    b.f32(10.0f); // top height
    b.f32(0.5f);  // row increment
    b.f32(0.75f); // column increment
    b.f32(2.0f);  // height increment
    // Days come from the converter, so step 1 reads back as YYDDD 26101.
    for (int i = 0; i < 400; i++)
        b.i32(v5dYYDDDtoDays(26100) + i); // days
    // Steps are one minute apart from 12:00:00, so step 1 reads back as 120100.
    for (int i = 0; i < 400; i++)
        b.i32(3600 * 12 + 60 * i); // seconds
    // Trailing spaces are dropped ("U  " reads as "U") while a leading one is kept (" V").
    for (int i = 0; i < 30; i++)
        b.text(i == 0 ? "U  " : i == 1 ? " V" : "", 4);
    const int cells = nr * nc * nl;
    for (int t = 0; t < numTimes; t++) {
        for (int v = 0; v < numVars; v++) {
            // ga grows with the step as ga*(t+1), so each step has its own scale and the min/max
            // bounds span steps.
            b.f32(ga * static_cast<float>(t + 1));
            b.f32(gb);
            // Each byte is the signed value i - 3 stored as unsigned, so cells run -3, -2, -1, 0
            // and on. The 12 cells of a 2 x 3 x 2 grid are already a multiple of 4.
            for (int i = 0; i < (cells + 3) / 4 * 4; i++)
                b.u8(static_cast<unsigned>(static_cast<signed char>(i - 3)) & 0xff);
        }
    }
    return b;
}

TEST_F(V5dFile, Comp5dOf400Steps)
{
    const Bytes b = comp81(2, 2, 2, 3, 2, 10.0f, 5.0f);
    ASSERT_EQ(open(b), &v) << out;
    EXPECT_EQ(static_cast<unsigned>(v.HeaderKind), 0x80808081u);
    EXPECT_EQ(v.NumTimes, 2);
    EXPECT_EQ(v.NumVars, 2);
    EXPECT_EQ(v.CompressMode, 1);
    EXPECT_EQ(v.Projection, 1);
    EXPECT_STREQ(v.VersionText, "");
    EXPECT_STREQ(v.VarName[0], "U");
    EXPECT_STREQ(v.VarName[1], " V");
    EXPECT_EQ(v.NumLevels[1], 2);
    EXPECT_EQ(v.VerticalSystem, 1);
    EXPECT_FLOAT_EQ(v.VerticalArgs[1], 2.0f);
    // The lowest height, 8, is the top height 10 less one increment of 2 for the second level.
    EXPECT_FLOAT_EQ(v.VerticalArgs[0], 8.0f);
    EXPECT_FLOAT_EQ(v.ProjArgs[3], 0.75f);
    EXPECT_EQ(v.StepDate[1], 26101);
    EXPECT_EQ(v.StepTime[1], 120100);
    // 48 header bytes, plus 400 days and 400 seconds at 4 bytes each, plus 30 names of 4 bytes:
    // 3368.
    EXPECT_EQ(v.FirstGridOffset, 48 + 8 * 400 + 4 * 30);
    // 8 bytes of ga and gb plus the 12 packed cells.
    EXPECT_EQ(v.GridRecordSize[0], 8 + 12);
    // Bounds over both steps: ga 10 and 20, gb 5.
    EXPECT_FLOAT_EQ(v.MinValue[0], -(125.0f + 5.0f) / 10.0f);
    // With ga 10 the bounds are -(125+5)/10 = -13 and (125-5)/10 = 12. Step 1 with ga 20 gives
    // only -6.5 and 6, so step 0 sets both bounds.
    EXPECT_FLOAT_EQ(v.MaxValue[0], (125.0f - 5.0f) / 10.0f);

    std::vector<float> grid(12, -7.0f);
    // Step 1 of variable 1 has ga 20 and gb 5, so cell 0 holds -3 and reads (-3 - 5)/20 = -0.4.
    ASSERT_EQ(v5dReadGrid(&v, 1, 1, grid.data()), 1);
    for (int i = 0; i < 12; i++) // stored signed byte s gives (s - gb) / ga
        EXPECT_NEAR(grid[static_cast<size_t>(i)], static_cast<float>(i - 3 - 5) / 20.0f, 1e-5) << i;
}

TEST_F(V5dFile, Comp5dCutShortFailsWhileWalkingRecords)
{
    Bytes b = comp81(3, 2, 2, 3, 2, 10.0f, 5.0f);
    // Removing 30 bytes leaves the last record short, and the open itself fails, since it walks
    // the records to gather the bounds.
    b.data.resize(b.data.size() - 30);
    EXPECT_EQ(open(b), nullptr);
    EXPECT_EQ(out, "Error:  Unexpected end of file, file may be corrupted.\n");
}

TEST_F(V5dFile, Comp5dCountsBeyondTheTablesAreRejected)
{
    // Each count is one past its maximum: 401 steps, 31 variables, 101 levels, 201 rows.
    EXPECT_EQ(open(comp81(401, 1, 2, 2, 1, 1.0f, 0.0f)), nullptr);
    EXPECT_EQ(open(comp81(1, 31, 2, 2, 1, 1.0f, 0.0f)), nullptr);
    EXPECT_EQ(open(comp81(1, 1, 2, 2, 101, 1.0f, 0.0f)), nullptr);
    EXPECT_EQ(open(comp81(1, 1, 201, 2, 1, 1.0f, 0.0f)), nullptr);
    // A cut at 100 bytes ends inside the day table, giving premature EOF. out holds only the
    // output of this last open.
    EXPECT_EQ(open(cut(comp81(1, 1, 2, 2, 1, 1.0f, 0.0f), 100)), nullptr);
    EXPECT_NE(out.find("premature EOF"), std::string::npos) << out;
}

// Layout of a comp5d file with this identifier: the identifier, 6 count words (table length,
// variables, steps, rows, columns, levels) and two floats; one height per level; per variable an
// 8-byte name, a min and a max; four per-step tables of table-length entries; then, per step and
// variable, two code words, ga and gb per level, and the cells rounded up to 4 bytes.
Bytes comp83(int tableSteps, int numVars, int numTimes, int nr, int nc,
             const std::vector<float> &heights)
{
    const int nl = static_cast<int>(heights.size());
    Bytes b;
    b.i32(static_cast<int>(0x80808083u));
    b.i32(tableSteps);
    b.i32(numVars);
    b.i32(numTimes);
    b.i32(nr);
    b.i32(nc);
    b.i32(nl);
    b.f32(0.5f);
    b.f32(0.25f);
    for (float h : heights)
        b.f32(h);
    // Both names come back trimmed: "TEMP    " reads as "TEMP" and "Q\0\0 " as "Q".
    for (int i = 0; i < numVars; i++)
        b.text(i == 0 ? "TEMP    " : "Q\0\0 ", 8);
    // Variable i gets min -1-i and max 1+i, so variable 1 reads back -2 and 2.
    for (int i = 0; i < numVars; i++)
        b.f32(-1.0f - static_cast<float>(i));
    for (int i = 0; i < numVars; i++)
        b.f32(1.0f + static_cast<float>(i));
    // The table entries are seconds 3600*i, one date, and two float tables that read back as
    // ProjArgs[0] and [1], 60 and 100 for the first entry.
    for (int i = 0; i < tableSteps; i++)
        b.i32(3600 * i); // seconds
    for (int i = 0; i < tableSteps; i++)
        b.i32(v5dYYDDDtoDays(99001)); // days
    for (int i = 0; i < tableSteps; i++)
        b.f32(60.0f + static_cast<float>(i));
    for (int i = 0; i < tableSteps; i++)
        b.f32(100.0f + static_cast<float>(i));
    const int cells = nr * nc * nl;
    for (int t = 0; t < numTimes; t++) {
        for (int v = 0; v < numVars; v++) {
            // Grid codes 1000 + 10t + v and -7 are stored per record and land in GridCodeA and
            // GridCodeB when the grid is read.
            b.i32(1000 + 10 * t + v);
            b.i32(-7);
            for (int l = 0; l < nl; l++)
                b.f32(l == 0 ? 4.0f : 0.0f); // ga: level 1 is constant zero
            for (int l = 0; l < nl; l++)
                b.f32(2.0f);
            // Bytes are i + 10t, so step 1 starts at 10.
            for (int i = 0; i < (cells + 3) / 4 * 4; i++)
                b.u8(static_cast<unsigned>(i + 10 * t));
        }
    }
    return b;
}

TEST_F(V5dFile, Comp5dWithGridCodes)
{
    // Heights 1, 3, 7 are unevenly spaced.
    ASSERT_EQ(open(comp83(3, 2, 2, 2, 2, {1.0f, 3.0f, 7.0f})), &v) << out;
    EXPECT_EQ(v.NumVars, 2);
    EXPECT_EQ(v.NumTimes, 2);
    EXPECT_EQ(v.NumLevels[0], 3);
    EXPECT_STREQ(v.VarName[0], "TEMP");
    EXPECT_STREQ(v.VarName[1], "Q");
    EXPECT_FLOAT_EQ(v.MinValue[1], -2.0f);
    EXPECT_FLOAT_EQ(v.MaxValue[1], 2.0f);
    EXPECT_EQ(v.VerticalSystem, 2); // unequal spacing: heights listed
    EXPECT_FLOAT_EQ(v.VerticalArgs[2], 7.0f);
    // Step 2 at 7200 seconds is 02:00:00, written as 20000.
    EXPECT_EQ(v.StepTime[2], 20000);
    EXPECT_EQ(v.StepDate[0], 99001);
    EXPECT_FLOAT_EQ(v.ProjArgs[0], 60.0f);
    EXPECT_FLOAT_EQ(v.ProjArgs[1], 100.0f);
    EXPECT_FLOAT_EQ(v.ProjArgs[2], 0.5f);
    // 36 fixed bytes, 3 heights, two 16-byte variable entries and three 16-byte table entries:
    // 128.
    EXPECT_EQ(v.FirstGridOffset, 36 + 4 * 3 + 16 * 2 + 16 * 3);
    // 8 code bytes, 8 bytes of ga and gb for each of 3 levels, and 12 packed cells: 44.
    EXPECT_EQ(v.GridRecordSize[0], 8 + 8 * 3 + 12);

    std::vector<float> grid(12, -7.0f);
    ASSERT_EQ(v5dReadGrid(&v, 1, 1, grid.data()), 1);
    // The codes of step 1, variable 1 are 1000 + 10 + 1 = 1011 and -7.
    EXPECT_EQ(v.GridCodeA[1][1], 1011);
    EXPECT_EQ(v.GridCodeB[1][1], -7);
    for (int i = 0; i < 4; i++) // level 0: (s - 2) / 4 with s the byte as signed
        EXPECT_FLOAT_EQ(grid[static_cast<size_t>(i)], static_cast<float>(i + 10 - 2) / 4.0f);
    for (int i = 4; i < 12; i++) // ga 0: constant zero
        EXPECT_FLOAT_EQ(grid[static_cast<size_t>(i)], 0.0f);
}

TEST_F(V5dFile, Comp5dEqualSpacingIsSystemOne)
{
    // Heights 1, 3, 5 are evenly spaced, so they become a bottom height of 1 and an increment of
    // 2.
    ASSERT_EQ(open(comp83(1, 1, 1, 2, 2, {1.0f, 3.0f, 5.0f})), &v) << out;
    EXPECT_EQ(v.VerticalSystem, 1);
    EXPECT_FLOAT_EQ(v.VerticalArgs[0], 1.0f);
    EXPECT_FLOAT_EQ(v.VerticalArgs[1], 2.0f);
    // A 401-entry table exceeds the 400-step maximum.
    EXPECT_EQ(open(comp83(401, 1, 1, 2, 2, {1.0f})), nullptr);
    EXPECT_EQ(open(comp83(2, 1, 3, 2, 2, {1.0f})), nullptr); // more steps than the table
}

TEST(V5dSample, MkV5dWritesAReadableStorm)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("storm.v5d");
    // GIS_BIN_DIR comes from the build. The tool's arguments 20 24 6 4 come back as 20 rows, 24
    // columns, 6 levels and 4 steps.
    const std::string cmd = std::string(GIS_BIN_DIR) + "/mkv5d " + path + " 20 24 6 4";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    v5dstruct v;
    testing::internal::CaptureStdout();
    // Capture starts before the open so any validation message would show; the output must be
    // empty.
    ASSERT_EQ(v5dOpenFile(path.c_str(), &v), &v);
    EXPECT_EQ(captured(), ""); // passes the validation
    EXPECT_EQ(v.NumVars, 7);
    EXPECT_EQ(v.NumTimes, 4);
    EXPECT_EQ(v.NumRows, 20);
    EXPECT_EQ(v.NumColumns, 24);
    EXPECT_EQ(v.NumLevels[6], 6);
    EXPECT_STREQ(v.VarName[1], "U");
    std::vector<float> u(20 * 24 * 6);
    // The ASSERT inside the loop stops at the first step that fails to read.
    for (int t = 0; t < 4; t++)
        ASSERT_EQ(v5dReadGrid(&v, t, 1, u.data()), 1);
    // The bounds start outside any expected value, so the first cell sets both.
    float lo = 1e9f, hi = -1e9f;
    for (float x : u) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    EXPECT_GT(hi, 30.0f); // the U isosurface at 30 has something to show
    EXPECT_LT(lo, -20.0f);
    v5dCloseFile(&v);
}

} // namespace
