// featureservice_bench: query latency of the feature database with a million features, the
// R*Tree search against the plain table scan, in the same run.
//
//   featureservice_bench [FEATURES [QUERIES]]   default 1000000 features, 2000 queries
#include "platform/featureservice/FeatureDatabase.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Latency {
    double p50, p99;
};

Latency percentiles(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
    };
    return {at(0.50), at(0.99)};
}

} // namespace

int main(int argc, char **argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (count < 1 || count > 50000000 || queries < 10) {
        std::fputs("usage: featureservice_bench [FEATURES [QUERIES]]\n", stderr);
        return 2;
    }
    std::mt19937 random(11);
    // Features as the world has them: most on land between 60 S and 70 N, a third of them
    // crowded into a few dense areas.
    std::uniform_real_distribution<double> lon(-180, 180), lat(-60, 70), spread(-2, 2);
    const double centres[4][2] = {{-77, 43}, {2.3, 48.8}, {139.7, 35.7}, {-155.5, 19.6}};
    std::vector<featureservice::Feature> features;
    features.reserve(static_cast<std::size_t>(count));
    for (long id = 1; id <= count; ++id) {
        featureservice::Feature f;
        f.id = id;
        f.kind = featureservice::FEATURE_KINDS[random() % 6];
        if (id % 3 == 0) {
            const auto &c = centres[random() % 4];
            f.lon = c[0] + spread(random);
            f.lat = c[1] + spread(random);
        } else {
            f.lon = lon(random);
            f.lat = lat(random);
        }
        f.name = "Feature " + std::to_string(id);
        features.push_back(std::move(f));
    }
    const std::string path = "/tmp/featureservice-bench." + std::to_string(::getpid()) + ".db";
    std::string error;
    const auto loadStart = std::chrono::steady_clock::now();
    if (!featureservice::writeDatabase(path, features, error)) {
        std::fprintf(stderr, "featureservice_bench: %s\n", error.c_str());
        return 1;
    }
    const double loadSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    features.clear();
    featureservice::FeatureDatabase db;
    if (!db.open(path, error)) {
        std::fprintf(stderr, "featureservice_bench: %s\n", error.c_str());
        return 1;
    }
    // Queries as the viewer sends them: a picked point, a radius of a quarter to one degree,
    // half of them in the dense areas.
    std::uniform_real_distribution<double> radius(0.25, 1.0);
    std::vector<featureservice::Query> qs;
    for (int k = 0; k < queries; ++k) {
        featureservice::Query q;
        if (k % 2) {
            const auto &c = centres[random() % 4];
            q.lon = c[0] + spread(random);
            q.lat = c[1] + spread(random);
        } else {
            q.lon = lon(random);
            q.lat = lat(random);
        }
        q.radius = radius(random);
        q.feature = featureservice::FEATURE_KINDS[random() % 6];
        qs.push_back(q);
    }
    std::vector<featureservice::Feature> store;
    std::vector<featureservice::Match> matches;
    long found = 0;
    auto measure = [&](bool useIndex, int n) {
        std::vector<double> ms;
        for (int k = 0; k < n; ++k) {
            const auto start = std::chrono::steady_clock::now();
            if (!db.nearest(qs[static_cast<std::size_t>(k)], store, matches, error, useIndex)) {
                std::fprintf(stderr, "featureservice_bench: %s\n", error.c_str());
                std::exit(1);
            }
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            found += static_cast<long>(matches.size());
        }
        return percentiles(ms);
    };
    const Latency indexed = measure(true, queries);
    const long foundIndexed = found;
    // The scan reads every feature of a kind per query: a tenth of the queries suffice.
    const int scanQueries = std::max(10, queries / 10);
    found = 0;
    const Latency scanned = measure(false, scanQueries);
    ::unlink(path.c_str());
    std::printf("featureservice_bench: %ld features (loaded in %.1f s), radius 0.25-1 degree\n",
                count, loadSeconds);
    std::printf("  R*Tree then great circle: p50 %8.3f ms  p99 %8.3f ms  (%d queries, %.1f "
                "features each)\n",
                indexed.p50, indexed.p99, queries, static_cast<double>(foundIndexed) / queries);
    std::printf("  plain table scan:         p50 %8.3f ms  p99 %8.3f ms  (%d queries)\n",
                scanned.p50, scanned.p99, scanQueries);
    return 0;
}
