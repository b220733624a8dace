// Cache lookups per second with 100 000 index entries: the in-memory map against a linear scan
// of the index from its top for every lookup, measured in the same run.
#include "viewer/net/Cache.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The lookup of the original design: read the index word pair by word pair from its top until
// the URL matches, then read the data file.
bool linearIsCached(std::ifstream &index, const char *url, std::vector<char> &out)
{
    index.clear();
    index.seekg(0);
    char urlName[256];
    char fileName[256];
    for (;;) {
        if (!(index >> std::setw(256) >> urlName >> std::setw(256) >> fileName)) {
            index.clear();
            return false;
        }
        if (std::strcmp(urlName, url) == 0)
            break;
    }
    std::ifstream data(fileName, std::ios::binary);
    if (!data)
        return false;
    out.assign(std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>());
    return true;
}

std::string urlOf(int i)
{
    return "http://data.example:80/DEM/" + std::to_string(i / 100) + "/tile" + std::to_string(i) +
           ".dwv";
}

} // namespace

int main(int argc, char **argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    char dirTemplate[] = "/tmp/gis-cache-bench.XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;

    // 100 data files shared by all entries keep the disk use small; the index is what matters.
    constexpr int files = 100;
    // Elevation-tile-sized data files by default; a small size shows the index cost alone.
    std::string body(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2 * 301 * 301 + 8, 'x');
    {
        std::ofstream index(dir + "/GIS_index.db");
        for (int f = 0; f < files; ++f)
            std::ofstream(dir + "/GIS_data" + std::to_string(f), std::ios::binary) << body;
        for (int i = 0; i < entries; ++i)
            index << urlOf(i) << '\t' << dir << "/GIS_data" << (i % files) << '\n';
    }

    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, entries - 1);

    Cache cache(dir.c_str());
    auto t0 = Clock::now();
    const bool first = cache.isCached(urlOf(pick(random)).c_str()) == 1;
    std::free(cache.buffer);
    const double load = seconds(t0);

    const int mapLookups = 100000;
    int hits = 0;
    t0 = Clock::now();
    for (int i = 0; i < mapLookups; ++i) {
        hits += cache.isCached(urlOf(pick(random)).c_str());
        std::free(cache.buffer);
        cache.buffer = nullptr;
    }
    const double mapTime = seconds(t0);

    std::ifstream index(dir + "/GIS_index.db");
    std::vector<char> out;
    const int scanLookups = 200;
    int scanHits = 0;
    t0 = Clock::now();
    for (int i = 0; i < scanLookups; ++i)
        scanHits += linearIsCached(index, urlOf(pick(random)).c_str(), out);
    const double scanTime = seconds(t0);

    std::printf("cache_bench: %d index entries, data files of %zu bytes\n", entries, body.size());
    std::printf("  first lookup (reads the whole index): %.1f ms%s\n", load * 1000,
                first ? "" : " (miss!)");
    std::printf("  map lookups:   %8d in %.3f s = %10.0f lookups/s (%d hits)\n", mapLookups,
                mapTime, mapLookups / mapTime, hits);
    std::printf("  linear scan:   %8d in %.3f s = %10.0f lookups/s (%d hits)\n", scanLookups,
                scanTime, scanLookups / scanTime, scanHits);
    std::printf("  speed-up: %.0fx\n", (mapLookups / mapTime) / (scanLookups / scanTime));

    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
