// Every installed program answers --help and --version before it needs its environment or a
// display, refuses a wrong option with its usage and status 2, and has a manual page that
// documents what --help lists.
#include "ProgramRun.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using programtest::entryNames;
using programtest::helpSection;
using programtest::run;

// The program as built in the build's binary directory, not an installed copy.
std::string built(const std::string &name)
{
    return std::string(GIS_BIN_DIR) + "/" + name;
}

std::string pagePath(const std::string &name)
{
    return std::string(GIS_MAN_DIR) + "/" + name + ".1";
}

// The page's text with font changes dropped and roff's escaped hyphens and backslashes plain.
std::string plainRoff(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "\f" plus one font letter is dropped as three characters: i += 2 and the loop's ++i step
        // past the backslash, the f and the letter. "\-" becomes "-" and "\e" a backslash, so
        // "\fB\-\-help\fR" gives "--help". Any other escape, and a lone final backslash, are
        // copied as they are.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[i + 1];
            if (c == 'f' && i + 2 < text.size()) {
                i += 2;
                continue;
            }
            if (c == '-' || c == 'e') {
                out += c == '-' ? '-' : '\\';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The words of the tag lines of the page (the line after each .TP): the options and variables
// it documents.
std::set<std::string> taggedWords(const std::string &page)
{
    std::set<std::string> words;
    std::stringstream in(plainRoff(page));
    std::string line;
    bool tag = false;
    while (std::getline(in, line)) {
        // Words split at spaces, quotes, commas and tabs, and the space appended to the line
        // flushes the last word. Words starting with "." are macros and are dropped, so ".B
        // --help" yields only "--help".
        if (tag) {
            std::string word;
            for (char c : line + " ") {
                if (c == ' ' || c == '"' || c == ',' || c == '\t') {
                    if (!word.empty() && word[0] != '.')
                        words.insert(word);
                    word.clear();
                } else {
                    word += c;
                }
            }
        }
        // tag is set after the line is read, so it is the following line that is split. Only a
        // line that is exactly ".TP" counts; ".TP 8" does not.
        tag = line == ".TP";
    }
    return words;
}

// The section headings (.SH) of the page.
std::set<std::string> sections(const std::string &page)
{
    std::set<std::string> names;
    std::stringstream in(page);
    std::string line;
    while (std::getline(in, line)) {
        // Headings come from the unconverted page and are kept verbatim, including any quotes, so
        // the test's required "EXIT STATUS" only matches an unquoted heading.
        if (line.compare(0, 4, ".SH ") == 0)
            names.insert(line.substr(4));
    }
    return names;
}

class Programs : public ::testing::TestWithParam<std::string> {};

TEST_P(Programs, HelpGoesToStandardOutputWithStatusZeroWithoutEnvironmentOrDisplay)
{
    const std::string name = GetParam();
    // No environment is given at all, neither DISPLAY nor PATH, so help must come before any
    // environment or display is needed.
    const programtest::Run r = run(built(name), {name, "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: " + name, 0), 0u) << r.out;
    const std::vector<std::string> options = entryNames(helpSection(r.out, "Options"));
    EXPECT_NE(std::find(options.begin(), options.end(), "--help"), options.end()) << r.out;
    EXPECT_NE(std::find(options.begin(), options.end(), "--version"), options.end()) << r.out;
    // The Environment section only has to be non-empty; its entries are checked against the manual
    // page in ManualPageDocumentsEveryOptionAndVariableOfHelp.
    EXPECT_FALSE(helpSection(r.out, "Environment").empty()) << r.out;
    const std::vector<std::string> statuses = entryNames(helpSection(r.out, "Exit status"));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "0"), statuses.end()) << r.out;
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "2"), statuses.end()) << r.out;
}

TEST_P(Programs, VersionGoesToStandardOutputWithStatusZero)
{
    const std::string name = GetParam();
    const programtest::Run r = run(built(name), {name, "--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // regex_match must cover the whole output, so exactly one line with a three-part version and
    // one trailing newline passes.
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex(name + " \\(gisbrowser\\) [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << r.out;
}

TEST_P(Programs, WrongOptionGivesTheUsageOnStandardErrorAndStatusTwo)
{
    const std::string name = GetParam();
    // "--helpme" tests that an option's name is not matched by prefix, and "--version=2" that a
    // value given to an option that takes none is refused.
    for (const char *wrong : {"--no-such-option", "--helpme", "--version=2"}) {
        const programtest::Run r = run(built(name), {name, wrong});
        EXPECT_EQ(r.status, 2) << wrong << ": " << r.err;
        EXPECT_EQ(r.out, "") << wrong;
        EXPECT_EQ(r.err.rfind("usage: " + name, 0), 0u) << wrong << ": " << r.err;
    }
}

TEST_P(Programs, ManualPageDocumentsEveryOptionAndVariableOfHelp)
{
    const std::string name = GetParam();
    std::ifstream file(pagePath(name));
    ASSERT_TRUE(file.good()) << "no manual page " << pagePath(name);
    std::stringstream content;
    content << file.rdbuf();
    const std::string page = content.str();

    // The .TH title is the name in upper case, so "mkv5d" must begin its page with ".TH MKV5D 1 ".
    std::string upper = name;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(page.rfind(".TH " + upper + " 1 ", 0), 0u) << "the page is not " << name << "(1)";
    const std::set<std::string> have = sections(page);
    for (const char *s : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
                          "EXIT STATUS", "EXAMPLES"})
        EXPECT_EQ(have.count(s), 1u) << name << ".1 has no section " << s;

    const programtest::Run help = run(built(name), {name, "--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> tagged = taggedWords(page);
    // Every option, variable and exit status listed by --help must be a word on some .TP tag line;
    // for the exit statuses these are the numbers themselves, such as "0" and "2".
    for (const std::string &option : entryNames(helpSection(help.out, "Options")))
        EXPECT_EQ(tagged.count(option), 1u) << "option " << option << " not in " << name << ".1";
    for (const std::string &variable : entryNames(helpSection(help.out, "Environment")))
        EXPECT_EQ(tagged.count(variable), 1u)
            << "variable " << variable << " not in " << name << ".1";
    for (const std::string &status : entryNames(helpSection(help.out, "Exit status")))
        EXPECT_EQ(tagged.count(status), 1u) << "status " << status << " not in " << name << ".1";
}

TEST_P(Programs, ManualPageFormatsWithoutWarnings)
{
    // -ww turns on every groff warning and -z throws away the formatted output, so any message on
    // standard error fails the test.
    const programtest::Run r =
        run("/usr/bin/groff", {"groff", "-man", "-ww", "-z", pagePath(GetParam())},
            {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Installed, Programs, ::testing::ValuesIn(programtest::programs()),
                         [](const ::testing::TestParamInfo<std::string> &p) {
                             // Characters other than letters and digits become "_", so that the
                             // program's name can serve as a test name.
                             std::string n = p.param;
                             for (char &c : n)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// Command lines that must keep their meaning besides the standard options.
struct CommandLine {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    bool needsDisplay;
};

// Prints only the case's name in gtest messages, instead of the struct's bytes.
void PrintTo(const CommandLine &c, std::ostream *os)
{
    *os << c.name;
}

class CommandLines : public ::testing::TestWithParam<CommandLine> {};

// Each of these is refused with the usage and status 2, after the valid parts of the command
// line (Xt options, the fixed positions) were taken as they are.
TEST_P(CommandLines, AreRefusedWithTheUsage)
{
    const CommandLine &c = GetParam();
    std::map<std::string, std::string> env;
    // Cases needing a display fail outright when the test has no DISPLAY. Their explicit
    // ASAN_OPTIONS replaces the inherited one, because run only passes on the test's sanitizer
    // settings that env does not set.
    if (c.needsDisplay) {
        const char *display = std::getenv("DISPLAY");
        ASSERT_NE(display, nullptr) << "needs an X display";
        env = {{"DISPLAY", display},
               {"GIS_VIEWER_PATH", "/bin/true"},
               {"GIS_MAP_PATH", ""},
               // A leak check of the toolkit's allocations at exit is not what is tested here.
               {"ASAN_OPTIONS", "detect_leaks=0"}};
    }
    // argv[0] is the program's name, followed by the case's arguments.
    std::vector<std::string> argv = {c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const programtest::Run r = run(built(c.program), argv, env);
    EXPECT_EQ(r.status, 2) << r.err;
    // Unlike WrongOptionGivesTheUsageOnStandardErrorAndStatusTwo, the usage may come anywhere in
    // standard error, not only at its start.
    EXPECT_NE(r.err.find(std::string("usage: ") + c.program), std::string::npos) << r.err;
}

// Each case's first field becomes its test name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    ::testing::Values(
        CommandLine{"VistrelNegativeDescriptor", "vistrel", {"-3", "1", "m"}, false},
        CommandLine{"VistrelOptionInPlaceOfTheMode", "vistrel", {"3", "1", "--master"}, false},
        CommandLine{"MapcenterUnknownOptionAmongXtOptions",
                    "mapcenter",
                    {"-title", "t", "-xrm", "*background: grey", "-bogus", "7", "7070"},
                    true},
        CommandLine{"XtdemoUnknownOption", "xtdemo", {"-geometry", "100x100", "-bogus"}, true},
        CommandLine{"ParloOptionWithoutValue", "parlo", {"7070", "-q"}, false},
        CommandLine{"Mkv5dOptionForOutput", "mkv5d", {"-o", "x.v5d"}, false}),
    [](const ::testing::TestParamInfo<CommandLine> &p) { return std::string(p.param.name); });

} // namespace
