// URL splitting and canonical text.
#include "viewer/net/URL.h"

#include <gtest/gtest.h>

namespace {

// The expected outcome of setURL: whether it is accepted, the resulting fields, and the canonical
// text, which is only checked when accepted.
struct SplitCase {
    const char *name;
    const char *text;
    int accepted;
    const char *protocol;
    const char *host;
    unsigned port;
    const char *path;
    const char *canonical;
};

const SplitCase splitCases[] = {
    {"no_path", "http://h", 0, "", "", 80, "", ""},
    {"root_path", "http://h/", 1, "http://", "h", 80, "/", "http://h:80/"},
    {"port_and_path", "http://h:8080/a/b.wrl", 1, "http://", "h", 8080, "/a/b.wrl",
     "http://h:8080/a/b.wrl"},
    {"default_port", "http://h/a.wrl", 1, "http://", "h", 80, "/a.wrl", "http://h:80/a.wrl"},
    {"ftp", "ftp://x/y", 0, "", "", 80, "", ""},
    {"empty_port", "http://h:/x", 1, "http://", "h", 80, "/x", "http://h:80/x"},
    {"port_without_path", "http://h:81", 0, "", "", 80, "", ""},
    {"port_then_text", "http://h:81x/p", 1, "http://", "h", 81, "/p", "http://h:81/p"},
    {"oversized_port", "http://h:9999999999999/p", 1, "http://", "h", 0, "/p", "http://h:0/p"},
    {"query", "http://db:80/cgi-bin/q?a=1&b=/c", 1, "http://", "db", 80, "/cgi-bin/q?a=1&b=/c",
     "http://db:80/cgi-bin/q?a=1&b=/c"},
    {"capital_scheme", "HTTP://h/a", 0, "", "", 80, "", ""},
    {"empty", "", 0, "", "", 80, "", ""},
    {"file", "file:///tmp/x.iv", 1, "file://", "", 80, "/tmp/x.iv", "file://:80/tmp/x.iv"},
    {"file_relative", "file://x.iv", 1, "file://", "", 80, "x.iv", "file://:80x.iv"},
    {"capital_file", "FILE:///tmp/x.iv", 0, "", "", 80, "", ""},
};

class URLSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(URLSplit, FieldsAndCanonicalText)
{
    const SplitCase &c = GetParam();
    URL u;
    // setURL's return value and the valid flag are expected to agree.
    EXPECT_EQ(u.setURL(c.text), c.accepted);
    EXPECT_EQ(u.valid, c.accepted);
    EXPECT_EQ(u.protocol, c.protocol);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
    if (c.accepted) {
        // Converting to std::string yields the canonical text.
        EXPECT_EQ(std::string(u), c.canonical);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, URLSplit, ::testing::ValuesIn(splitCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(URL, KindsAreToldByTheirExactPrefix)
{
    EXPECT_TRUE(URL::isFileURL("file:///tmp/a.iv"));
    EXPECT_TRUE(URL::isHttpURL("http://h/a.iv"));
    for (const char *other : {"FILE:///tmp/a.iv", "file:/tmp/a.iv", "HTTP://h/a.iv", "http:/h",
                              "ftp://h/a", "", "file:/"}) {
        EXPECT_FALSE(URL::isFileURL(other)) << other;
        EXPECT_FALSE(URL::isHttpURL(other)) << other;
    }
    EXPECT_FALSE(URL::isFileURL(nullptr));
    EXPECT_FALSE(URL::isHttpURL(nullptr));
}

// A rejected text clears valid but leaves the earlier fields untouched, as text() shows.
TEST(URL, RejectedTextLeavesFieldsOfEarlierURL)
{
    URL u;
    ASSERT_EQ(u.setURL("http://h:81/a"), 1);
    EXPECT_EQ(u.setURL("http://nopath"), 0);
    EXPECT_EQ(u.valid, 0);
    EXPECT_EQ(u.text(), "http://h:81/a");
    EXPECT_EQ(u.setURL(nullptr), 0);
}

// A file URL sets only the protocol and path, so the host and port of the earlier http URL remain.
TEST(URL, FileURLKeepsHostAndPort)
{
    URL u;
    ASSERT_EQ(u.setURL("http://h:81/a"), 1);
    ASSERT_EQ(u.setURL("file:///x"), 1);
    EXPECT_EQ(u.protocol, "file://");
    EXPECT_EQ(u.path, "/x");
    EXPECT_EQ(u.host, "h");
    EXPECT_EQ(u.port, 81u);
}

} // namespace
