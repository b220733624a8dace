// Download cache: a directory of data files listed in a shared text index.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// The index "GIS_index.db" holds one line per entry: URL, TAB, full path of the data file, LF.
// Several viewers of one user share a directory: each entry is appended with a single write,
// so lines of different processes never interleave, and each lookup first takes in whatever
// other processes appended since the last one. Lines that are torn or malformed are skipped.
class Cache {
public:
    static constexpr const char *CACHE_INDEX = "GIS_index.db";
    static constexpr const char *CACHE_PREFIX = "GIS_";
    // Longest URL or path accepted in the index; longer words are skipped.
    static constexpr std::size_t MAX_WORD = 255;
    // Largest data file handed out by a lookup.
    static constexpr long long MAX_ENTRY_SIZE = 256LL * 1024 * 1024;

    // The cache in the directory named by GIS_CACHE_DIR. Without it, writes
    // "Cannot find GIS_CACHE_DIR\n" to standard error and ends the process with status 1.
    Cache();
    // The cache in dir. If its index cannot be opened (a link in its place included), writes
    // "Cache init error: " and the index path to standard error; lookups then find nothing and
    // stores are dropped.
    explicit Cache(const char *dir);
    ~Cache();
    Cache(const Cache &) = delete;
    Cache &operator=(const Cache &) = delete;

    // 1 when url has an entry whose data file could be read completely: buffer (malloc'd, now
    // the caller's to free) and bufferSize then hold its bytes. 0 otherwise.
    int isCached(const char *url);

    // Stores len bytes of data as the entry for url. The data file is complete before its
    // index line appears. URLs with white space or longer than MAX_WORD cannot be listed and
    // are not stored; write errors are ignored.
    void cacheIt(const char *url, const char *data, int len);

    const std::string &directory() const { return cacheDir; }
    bool usable() const { return indexFd >= 0; }

    unsigned char *buffer = nullptr;
    int bufferSize = 0;

private:
    void open();
    void refresh();
    void takeLine(const char *begin, const char *end);

    std::string cacheDir;
    std::string indexPath;
    int indexFd = -1;
    off_t consumed = 0;         // index bytes already taken into entries
    bool skipToNewline = false; // inside an over-long line: drop it up to its end
    // URL -> its data files in index order; the first one that can be read wins.
    std::unordered_map<std::string, std::vector<std::string>> entries;
};
