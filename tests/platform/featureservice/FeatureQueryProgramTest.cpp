// featurequery as a CGI program: run directly with a CGI environment, and under a real lighttpd.
#include "FeatureServer.h"
#include "TestSupport.h"
#include "platform/featureservice/FeatureDatabase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The program under test, as built into the binary directory.
const std::string program = std::string(GIS_BIN_DIR) + "/featurequery";

// The status stays -1 when the program did not exit normally.
struct Output {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs featurequery with exactly the given environment.
Output runProgram(const std::map<std::string, std::string> &env)
{
    // Holds the files that capture standard output and standard error; they are read back before
    // it goes out of scope.
    testsupport::TempDir dir;
    std::vector<std::string> entries;
    for (const auto &kv : env)
        entries.push_back(kv.first + "=" + kv.second);
    // Sanitizer settings of the test run apply to the program as well.
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *v = std::getenv(name))
            entries.push_back(std::string(name) + "=" + v);
    // Pointers into the strings of entries, which stay alive until execve; the list ends with the
    // null that execve requires.
    std::vector<char *> ev;
    for (std::string &e : entries)
        ev.push_back(&e[0]);
    ev.push_back(nullptr);
    const std::string outPath = dir.file("out"), errPath = dir.file("err");
    const pid_t pid = ::fork();
    // In the child, standard output and error are redirected into the capture files before the
    // program replaces the process; if execve fails the child exits with 127.
    if (pid == 0) {
        testsupport::dieWithTheTest();
        const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The only argument is the program's name: like a CGI program it gets its request only
        // from the environment.
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, ev.data());
        ::_exit(127);
    }
    Output r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testsupport::readFile(outPath);
    r.err = testsupport::readFile(errPath);
    return r;
}

// Builds the whole expected CGI output for a plain-text answer; Content-Length is the byte count
// of the body.
std::string response(const std::string &status, const std::string &body)
{
    return "Status: " + status +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The values are pasted in unencoded, so callers can pass percent escapes or malformed text
// exactly as they should reach the program.
std::string query(const char *lon, const char *lat, const char *radius, const char *feature)
{
    return std::string("MIval=gen_query&select_lon=") + lon + "&select_lat=" + lat +
           "&radius=" + radius + "&feature=" + feature;
}

struct ProgramRow {
    const char *name;
    std::string method;
    std::string queryString;
    std::string expected; // the whole standard output
};

TEST(FeatureQueryProgram, AnswersFromTheShippedTable)
{
    // With only the request method and query string set, answers come from the program's default
    // table. The HEAD row expects the same Content-Length as the Lake Ontario body, 27 bytes, with
    // no body after it. A longitude written as "--3.000000" is refused rather than read as a
    // number.
    const ProgramRow rows[] = {
        {"Toronto airports", "GET", query("-79.400000", "43.650000", "0.250000", "airport"),
         response("200 OK", "FQ1\r\n- Billy Bishop Toronto City Airport\t102\t2\r\n"
                            "- Toronto Pearson International Airport\t101\t12\r\n")},
        {"Rochester hospitals", "GET", query("-77.600000", "43.150000", "0.050000", "hospital"),
         response("200 OK", "FQ1\r\n- Strong Memorial Hospital\t204\t2\r\n"
                            "- Rochester General Hospital\t205\t3\r\n")},
        {"Lake Ontario at its centre", "GET", query("-77.900000", "43.700000", "0.250000", "lake"),
         response("200 OK", "FQ1\r\n- Lake Ontario\t301\t0\r\n")},
        {"nothing military near Peterborough", "GET",
         query("-78.300000", "44.300000", "0.250000", "military"), response("200 OK", "FQ1\r\n")},
        {"missing parameters", "GET", "MIval=gen_query&feature=lake",
         response("400 Bad Request",
                  "featurequery: select_lon, select_lat, radius and feature are required\n")},
        {"east point written with two minus signs", "GET",
         query("--3.000000", "43.000000", "0.250000", "lake"),
         response("400 Bad Request", "featurequery: bad select_lon\n")},
        {"unknown feature", "GET", query("-77", "43", "1", "castle"),
         response("400 Bad Request", "featurequery: unknown feature\n")},
        {"HEAD sends no body", "HEAD", query("-77.900000", "43.700000", "0.250000", "lake"),
         "Status: 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 27\r\n\r\n"},
        {"POST is refused", "POST", query("-77.9", "43.7", "0.25", "lake"),
         response("405 Method Not Allowed", "featurequery: only GET is answered\n")},
    };
    for (const ProgramRow &row : rows) {
        const Output r =
            runProgram({{"REQUEST_METHOD", row.method}, {"QUERY_STRING", row.queryString}});
        // Refusals still exit with 0: the error is carried in the Status header and the body, and
        // standard error stays empty.
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.out, row.expected) << row.name;
        EXPECT_EQ(r.err, "") << row.name;
    }
}

// A feature database in dir loaded from the table text.
std::string databaseOf(const testsupport::TempDir &dir, const std::string &table)
{
    // Failures are recorded but the path is returned anyway, so the caller runs against whatever
    // was written.
    std::vector<featureservice::Feature> features;
    std::string error;
    EXPECT_TRUE(featureservice::parseTable(table, features, error)) << error;
    const std::string path = dir.file("features.db");
    EXPECT_TRUE(featureservice::writeDatabase(path, features, error)) << error;
    return path;
}

TEST(FeatureQueryProgram, DatabaseComesFromTheSetting)
{
    testsupport::TempDir dir;
    const std::string db = databaseOf(dir, "school\t7\t-77.0\t43.0\tOnly School\n");
    // GIS_FEATURE_DB points the program at this one-feature database instead of its default table.
    const Output r = runProgram({{"REQUEST_METHOD", "GET"},
                                 {"QUERY_STRING", query("-77.0", "43.0", "0.25", "school")},
                                 {"GIS_FEATURE_DB", db}});
    EXPECT_EQ(r.out, response("200 OK", "FQ1\r\n- Only School\t7\t0\r\n"));
}

TEST(FeatureQueryProgram, UnusableDatabaseIsAServerError)
{
    testsupport::TempDir dir;
    // The file holds text shaped like a table header, not a database.
    testsupport::writeFile(dir.file("bad.db"), "kind\tid\tlon\tlat\tname\n");
    const std::string body = "featurequery: the feature table is unusable\n";
    const std::map<std::string, std::string> base{
        {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query("-77.0", "43.0", "0.25", "school")}};
    // A file that is not a database and a file that does not exist get the same 500 answer;
    // standard error must begin with the message naming the path.
    for (const std::string &path : {dir.file("bad.db"), dir.file("missing.db")}) {
        auto env = base;
        env["GIS_FEATURE_DB"] = path;
        const Output r = runProgram(env);
        EXPECT_EQ(r.out, response("500 Internal Server Error", body)) << path;
        EXPECT_EQ(r.err.rfind("featurequery: cannot open the feature database " + path, 0), 0u)
            << r.err;
    }
    // Opened read-only: the missing database was not created.
    EXPECT_NE(::access(dir.file("missing.db").c_str(), F_OK), 0);
}

TEST(FeatureQueryProgram, UnderLighttpd)
{
    // The server is given a two-lake table; requests go through lighttpd, which answers with an
    // HTTP/1.0 status line instead of the CGI Status header.
    testsupport::FeatureServer server("lake\t5\t-76.5\t43.05\tNear Lake\n"
                                      "lake\t6\t-76.5\t43.0\tHere Lake\n");
    ASSERT_TRUE(server.running());
    const std::string path =
        "/cgi-bin/Webdriver.exe?" + query("-76.500000", "43.000000", "0.250000", "lake");
    const std::string ok = server.get(path);
    const std::string body = "FQ1\r\n- Here Lake\t6\t0\r\n- Near Lake\t5\t3\r\n";
    EXPECT_EQ(ok.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << ok;
    EXPECT_NE(ok.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << ok;
    // The body is the tail of the whole HTTP response.
    EXPECT_EQ(ok.substr(ok.size() - body.size()), body);

    // A broken percent escape must still come back as 400 Bad Request.
    const std::string bad = server.get("/cgi-bin/Webdriver.exe?select_lon=%zz");
    EXPECT_EQ(bad.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << bad;
}

// Query strings written to break the service: each gets an error answer, and the database
// still answers afterwards as before.
TEST(FeatureQueryProgram, HostileQueriesGetErrorAnswersUnderLighttpd)
{
    testsupport::FeatureServer server("lake\t5\t-76.5\t43.05\tNear Lake\n"
                                      "school\t6\t-76.5\t43.0\tHere School\n");
    ASSERT_TRUE(server.running());
    const struct {
        const char *name;
        std::string queryString;
        const char *error; // null: lighttpd itself may refuse or re-encode the request
    } rows[] = {
        {"SQL in the kind", query("-76.5", "43.0", "1", "lake'%20OR%20'1'='1"), "unknown feature"},
        {"statement after the kind", query("-76.5", "43.0", "1", "lake;DROP%20TABLE%20features"),
         "unknown feature"},
        {"SQL in a number", query("-76.5%20OR%201=1", "43.0", "1", "lake"), "bad select_lon"},
        {"not a number", query("nan", "43.0", "1", "lake"), "bad select_lon"},
        {"infinite radius", query("-76.5", "43.0", "1e999", "lake"), "bad radius"},
        {"radius beyond the globe", query("-76.5", "43.0", "181", "lake"), "bad radius"},
        {"latitude beyond the pole", query("-76.5", "90.5", "1", "lake"), "bad select_lat"},
        {"control character", query("-76.5", "43.0", "1", "la%01ke"), nullptr},
        {"broken escape", query("-76.5", "43.0", "1", "la%zzke"), nullptr},
        {"repeated kind", query("-76.5", "43.0", "1", "lake") + "&feature=school",
         "repeated parameter feature"},
        {"over-long", query("-76.5", "43.0", "1", "lake") + "&x=" + std::string(5000, 'a'),
         "query string too long"},
    };
    // Every hostile query must come back as 400; when a row names an error, the answer must end
    // with exactly that message.
    for (const auto &row : rows) {
        const std::string answer = server.get("/cgi-bin/Webdriver.exe?" + row.queryString);
        EXPECT_EQ(answer.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << row.name << answer;
        if (!row.error)
            continue;
        const std::string body = std::string("featurequery: ") + row.error + "\n";
        // An answer shorter than the expected body compares as empty instead of calling substr out
        // of range.
        EXPECT_EQ(answer.size() >= body.size() ? answer.substr(answer.size() - body.size()) : "",
                  body)
            << row.name;
    }
    // After all the hostile queries the database still answers. With radius 1 only Near Lake
    // matches, because Here School is of another kind.
    const std::string ok =
        server.get("/cgi-bin/Webdriver.exe?" + query("-76.5", "43.0", "1", "lake"));
    const std::string body = "FQ1\r\n- Near Lake\t5\t3\r\n";
    // Taking the smaller of the two sizes keeps substr in range for a short answer, so it fails
    // the comparison instead of throwing.
    EXPECT_EQ(ok.substr(ok.size() - std::min(ok.size(), body.size())), body);
}

} // namespace
