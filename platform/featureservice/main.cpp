// featurequery: the feature database query service as a CGI program. It answers
// GET ...?select_lon=LON&select_lat=LAT&radius=R&feature=KIND with the features of that kind
// within R degrees of the point, nearest first, read from the SQLite feature database named by
// GIS_FEATURE_DB (default: featurequery.db next to the program, else the installed one), opened
// read-only.
#include "platform/featureservice/FeatureDatabase.h"
#include "platform/featureservice/FeatureService.h"

#include "appinfo/InstallPaths.h"
#include "appinfo/ProgramInfo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const appinfo::Program program = {
    "featurequery",
    "featurequery\n",
    "Stand-in feature database service, a CGI program run by the data server for\n"
    "GET "
    "/cgi-bin/Webdriver.exe?MIval=gen_query&select_lon=LON&select_lat=LAT&radius=R&feature=KIND\n"
    "It answers FQ1 and one line '- NAME<TAB>ID<TAB>MILES' per feature of that kind within R\n"
    "degrees of the point, nearest first. Run by hand it behaves as for a GET.\n",
    "",
    "  REQUEST_METHOD       GET or HEAD (others are refused with 405)\n"
    "  QUERY_STRING         the query\n"
    "  GIS_FEATURE_DB       the SQLite feature database (made by mkfeatures); default\n"
    "                       featurequery.db beside the program, else the installed one\n",
    "  0    an answer was written, including the HTTP errors 400, 405 and 500\n"
    "  2    a wrong command line\n",
};

// featurequery.db beside the program (where the build puts it, or a data root's cgi-bin), else
// the database installed with the program.
std::string defaultTablePath()
{
    const std::string beside = appinfo::programDir() + "/featurequery.db";
    if (::access(beside.c_str(), R_OK) == 0)
        return beside;
    return appinfo::dataFile("featurequery.db");
}

void respond(const char *status, const std::string &body, bool withBody)
{
    std::printf("Status: %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n\r\n", status,
                body.size());
    if (withBody)
        std::fwrite(body.data(), 1, body.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // The data server runs the program without arguments; any argument is for a user.
    if (argc > 1) {
        const int answered = appinfo::standardOptions(argc, argv, program);
        return answered >= 0 ? answered : appinfo::usageError(program);
    }
    const char *method = std::getenv("REQUEST_METHOD");
    // Run by hand without a server, the program behaves as for a GET.
    const std::string verb = method != nullptr ? method : "GET";
    const bool head = verb == "HEAD";
    if (verb != "GET" && !head) {
        respond("405 Method Not Allowed", "featurequery: only GET is answered\n", true);
        return 0;
    }

    const char *qs = std::getenv("QUERY_STRING");
    featureservice::Query query;
    std::string error;
    if (!featureservice::parseQuery(qs != nullptr ? qs : "", query, error)) {
        respond("400 Bad Request", "featurequery: " + error + "\n", !head);
        return 0;
    }

    const char *env = std::getenv("GIS_FEATURE_DB");
    const std::string path = env != nullptr && *env != '\0' ? env : defaultTablePath();
    featureservice::FeatureDatabase db;
    std::vector<featureservice::Feature> store;
    std::vector<featureservice::Match> matches;
    if (!db.open(path, error) || !db.nearest(query, store, matches, error)) {
        std::fprintf(stderr, "featurequery: %s\n", error.c_str());
        respond("500 Internal Server Error", "featurequery: the feature table is unusable\n",
                !head);
        return 0;
    }
    respond("200 OK", featureservice::answerText(matches), !head);
    return 0;
}
