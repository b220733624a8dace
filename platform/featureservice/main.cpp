// featurequery: the feature database query service as a CGI program. It answers
// GET ...?select_lon=LON&select_lat=LAT&radius=R&feature=KIND with the features of that kind
// within R degrees of the point, nearest first, read from the SQLite feature database named by
// GIS_FEATURE_DB (default: featurequery.db next to the program), opened read-only.
#include "platform/featureservice/FeatureDatabase.h"
#include "platform/featureservice/FeatureService.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string defaultTablePath()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "featurequery.db";
    std::string path(self, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "featurequery.db";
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

int main()
{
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
