// The loading half of the soak and fault runs: fetches files through the viewer's HTTP fetcher
// into a download cache, and verifies a cache afterwards.
//
//   soak_fetch fetch CACHE_DIR URL...          one line per URL: the URL, its error code and text
//   soak_fetch verify CACHE_DIR ROOT PREFIX    every index line must name a readable data file
//                                              whose bytes are those of ROOT + (URL - PREFIX),
//                                              without the URL's query
// verify prints "entries N good G bad B" and ends with status 1 when an entry is bad.
#include "viewer/net/Cache.h"
#include "viewer/net/WebNode.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

bool readAll(const std::string &path, std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    bytes.clear();
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

int fetch(const char *cacheDir, int count, char **urls)
{
    Cache cache(cacheDir);
    WebNode::setCache(&cache);
    for (int i = 0; i < count; ++i) {
        WebNode node(urls[i], nullptr, nullptr, 1);
        std::printf("%s %u %s %s\n", urls[i], node.errCode, node.getErrMsg(), node.errText);
        std::fflush(stdout);
    }
    WebNode::setCache(nullptr);
    return 0;
}

int verify(const std::string &cacheDir, const std::string &root, const std::string &prefix)
{
    std::string index;
    if (!readAll(cacheDir + "/" + Cache::CACHE_INDEX, index)) {
        std::printf("entries 0 good 0 bad 0 (no index)\n");
        return 0;
    }
    std::istringstream lines(index);
    std::string line;
    int entries = 0, good = 0, bad = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        ++entries;
        const std::size_t tab = line.find('\t');
        const std::string url = line.substr(0, tab);
        // A query only tells fetches of one file apart.
        const std::string file = url.substr(0, url.find('?'));
        const std::string path = tab == std::string::npos ? "" : line.substr(tab + 1);
        std::string cached, original;
        const bool ok = tab != std::string::npos && url.compare(0, prefix.size(), prefix) == 0 &&
                        readAll(path, cached) &&
                        readAll(root + file.substr(prefix.size()), original) && cached == original;
        if (ok) {
            ++good;
        } else {
            ++bad;
            std::printf("bad entry: %s\n", line.c_str());
        }
    }
    std::printf("entries %d good %d bad %d\n", entries, good, bad);
    return bad == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "fetch") == 0)
        return fetch(argv[2], argc - 3, argv + 3);
    if (argc == 5 && std::strcmp(argv[1], "verify") == 0)
        return verify(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: soak_fetch fetch CACHE_DIR URL... | verify CACHE_DIR ROOT PREFIX\n");
    return 2;
}
