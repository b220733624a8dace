// Fuzzes the download cache's index: the input is the text of "GIS_index.db". Every "$D" in
// it stands for the cache directory, where three data files and a named pipe lie, so that
// entries can name files that exist. Each URL of the index is looked up, then an entry is stored
// and found.
#include "FuzzSupport.h"

#include "viewer/net/Cache.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The first word of each line, as lookups of the viewer would name them.
std::vector<std::string> firstWords(const std::string &text)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size() && words.size() < 16) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        const std::size_t b = line.find_first_not_of(" \t\r\v\f");
        if (b != std::string::npos)
            words.push_back(line.substr(b, line.find_first_of(" \t\r\v\f", b) - b));
        pos = end + 1;
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string &dir = fuzz::scratchDir();
    std::string text(reinterpret_cast<const char *>(data), size);
    for (std::size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D", at))
        text.replace(at, 2, dir), at += dir.size();
    fuzz::emptyDir(dir);
    static const char *const files[] = {"GIS_a", "GIS_b", "GIS_c"};
    for (int i = 0; i < 3; ++i) {
        const std::string content(static_cast<std::size_t>(i) * 7, 'd');
        fuzz::writeFile(dir + "/" + files[i],
                        reinterpret_cast<const std::uint8_t *>(content.data()), content.size());
    }
    // Not every name in a directory is a file.
    ::mkfifo((dir + "/GIS_fifo").c_str(), 0600);
    fuzz::writeFile(dir + "/" + Cache::CACHE_INDEX,
                    reinterpret_cast<const std::uint8_t *>(text.data()), text.size());

    Cache cache(dir.c_str());
    for (const std::string &url : firstWords(text)) {
        if (cache.isCached(url.c_str()) == 1) {
            fuzz::consume(cache.buffer[cache.bufferSize > 0 ? cache.bufferSize - 1 : 0]);
            std::free(cache.buffer);
            cache.buffer = nullptr;
        }
    }
    // A store after whatever the index held (even a torn last line) is found again, by this
    // cache and by another one, unless an earlier entry names the same URL.
    static const char stored[] = "stored entry";
    const char *url = "http://localhost:80/fuzz/stored.dem";
    cache.cacheIt(url, stored, static_cast<int>(sizeof stored));
    Cache other(dir.c_str());
    for (Cache *c : {&cache, &other}) {
        const int found = c->isCached(url);
        if (text.find("fuzz/stored") == std::string::npos &&
            (found != 1 || c->bufferSize != static_cast<int>(sizeof stored) ||
             std::memcmp(c->buffer, stored, sizeof stored) != 0))
            __builtin_trap();
        if (found == 1)
            std::free(c->buffer);
        c->buffer = nullptr;
    }
    return 0;
}
