// Fuzzes the feature service's CGI query string and, for a query it accepts, the search and
// the answer text over a small feature table.
#include "FuzzSupport.h"

#include "platform/featureservice/FeatureService.h"

#include <string>
#include <vector>

namespace {

const std::vector<featureservice::Feature> &table()
{
    static const std::vector<featureservice::Feature> features = [] {
        std::vector<featureservice::Feature> f;
        std::string error;
        featureservice::parseTable("airport\t1\t-79.6\t43.7\tPearson\n"
                                   "lake\t2\t-79.4\t43.6\tOntario\n"
                                   "school\t3\t-79.38\t43.65\tToronto\n"
                                   "school\t4\t179.9\t-89.9\tEdge\n",
                                   f, error);
        return f;
    }();
    return features;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    featureservice::Query query;
    std::string error;
    if (featureservice::parseQuery(text, query, error)) {
        const auto matches = featureservice::nearestFeatures(table(), query);
        fuzz::consume(featureservice::answerText(matches).size());
    }
    // The same bytes as a feature table: the service reads its table from a file.
    std::vector<featureservice::Feature> features;
    if (featureservice::parseTable(text, features, error))
        fuzz::consume(features.size());
    return 0;
}
