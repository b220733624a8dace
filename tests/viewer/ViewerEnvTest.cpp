// The viewer's environment settings: radar operator mode, clipping, stereo, texture directory.
#include "viewer/ViewerEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// isRadarOperatorMode must match the whole word in any mix of case. A prefix or a trailing space
// is refused, and so are an empty text and a null pointer.
TEST(ViewerEnv, RadarOperatorModeIgnoresCase)
{
    EXPECT_TRUE(viewerenv::isRadarOperatorMode("RADAR_OPERATOR"));
    EXPECT_TRUE(viewerenv::isRadarOperatorMode("radar_operator"));
    EXPECT_TRUE(viewerenv::isRadarOperatorMode("Radar_Operator"));
    EXPECT_FALSE(viewerenv::isRadarOperatorMode("RADAR"));
    EXPECT_FALSE(viewerenv::isRadarOperatorMode("RADAR_OPERATOR "));
    EXPECT_FALSE(viewerenv::isRadarOperatorMode(""));
    EXPECT_FALSE(viewerenv::isRadarOperatorMode(nullptr));
}

// One parseClipping case: the text, whether it is accepted, and the near and far distances
// expected when it is.
struct ClippingRow {
    const char *text;
    bool accepted;
    float nearD, farD;
};

TEST(ViewerEnv, ClippingNeedsBothNumbers)
{
    // Accepted texts hold two numbers separated by a comma. Exponents and negative values pass
    // ("0.1,1e5" gives 0.1 and 100000). A lone number, another separator, an empty first field or
    // non-numbers are refused.
    const ClippingRow rows[] = {
        {"1.5,2000", true, 1.5f, 2000.0f},
        {"0.1,1e5", true, 0.1f, 100000.0f},
        {"-3,4", true, -3.0f, 4.0f},
        {"1.5", false, 0, 0},
        {"1.5;2000", false, 0, 0},
        {",2000", false, 0, 0},
        {"abc", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const ClippingRow &row : rows) {
        // -7 marks untouched outputs: a refused text must leave both values as they were, which
        // the else branch checks.
        float n = -7, f = -7;
        EXPECT_EQ(viewerenv::parseClipping(row.text, n, f), row.accepted) << row.text;
        if (row.accepted) {
            EXPECT_FLOAT_EQ(n, row.nearD) << row.text;
            EXPECT_FLOAT_EQ(f, row.farD) << row.text;
        } else {
            EXPECT_EQ(n, -7) << row.text;
            EXPECT_EQ(f, -7) << row.text;
        }
    }
    float n = 0, f = 0;
    EXPECT_FALSE(viewerenv::parseClipping(nullptr, n, f));
}

TEST(ViewerEnv, StereoFactor)
{
    float factor = -1;
    EXPECT_TRUE(viewerenv::parseStereo("2.5", factor));
    EXPECT_FLOAT_EQ(factor, 2.5f);
    // Reset so that the last check shows neither refused call, including the null one, wrote to
    // factor.
    factor = -1;
    EXPECT_FALSE(viewerenv::parseStereo("x", factor));
    EXPECT_FALSE(viewerenv::parseStereo(nullptr, factor));
    EXPECT_EQ(factor, -1);
}

// Rates from 1 to 1000 inclusive are kept, and surrounding spaces are allowed. Anything else falls
// back to 60: 0.5, 1001, negatives, nan, inf, trailing text, empty text or null.
TEST(ViewerEnv, FrameRateWithinItsLimitsElseSixty)
{
    const struct {
        const char *text;
        double rate;
    } rows[] = {
        {"30", 30.0},  {"1", 1.0},      {"1000", 1000.0}, {"75.5", 75.5}, {" 24 ", 24.0},
        {"0", 60.0},   {"0.5", 60.0},   {"1001", 60.0},   {"-30", 60.0},  {"nan", 60.0},
        {"inf", 60.0}, {"30fps", 60.0}, {"", 60.0},       {"x", 60.0},
    };
    for (const auto &row : rows)
        EXPECT_DOUBLE_EQ(viewerenv::frameRate(row.text), row.rate) << '"' << row.text << '"';
    EXPECT_DOUBLE_EQ(viewerenv::frameRate(nullptr), 60.0);
}

// Unset or empty falls back to the default. A trailing slash is added only when missing
// ("/tmp/tex" gives "/tmp/tex/"). The variable is unset at the end so later tests in the process
// see the default.
TEST(ViewerEnv, TextureDirectoryDefaultAndOverride)
{
    ::unsetenv("GIS_TEXTURE_DIR");
    EXPECT_EQ(viewerenv::textureDirectory(), "/scratch/GIS_cache/");
    ::setenv("GIS_TEXTURE_DIR", "", 1);
    EXPECT_EQ(viewerenv::textureDirectory(), "/scratch/GIS_cache/");
    ::setenv("GIS_TEXTURE_DIR", "/tmp/tex", 1);
    EXPECT_EQ(viewerenv::textureDirectory(), "/tmp/tex/");
    ::setenv("GIS_TEXTURE_DIR", "/tmp/tex/", 1);
    EXPECT_EQ(viewerenv::textureDirectory(), "/tmp/tex/");
    ::unsetenv("GIS_TEXTURE_DIR");
}

} // namespace
