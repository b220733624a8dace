// Download cache: index maintenance, lookups and stores.
#include "viewer/net/Cache.h"

#include "viewer/gis/Blank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The index and the data files are the user's: other users must not plant content in them.
constexpr mode_t CACHE_MODE = 0644;

// A line holds two words of at most MAX_WORD characters; anything much longer is garbage.
constexpr std::size_t MAX_LINE = 2 * Cache::MAX_WORD + 16;

using textchars::isBlank;

bool writeAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

Cache::Cache()
{
    const char *dir = std::getenv("GIS_CACHE_DIR");
    if (!dir) {
        std::fputs("Cannot find GIS_CACHE_DIR\n", stderr);
        std::exit(1);
    }
    cacheDir = dir;
    open();
}

Cache::Cache(const char *dir) : cacheDir(dir ? dir : "")
{
    open();
}

Cache::~Cache()
{
    if (indexFd >= 0)
        ::close(indexFd);
}

void Cache::open()
{
    indexPath = cacheDir + "/" + CACHE_INDEX;
    // A link planted in place of the index is refused rather than appended to. (The data files
    // are new files of their own, made by mkstemp, and never reopened for writing.)
    indexFd =
        ::open(indexPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, CACHE_MODE);
    if (indexFd < 0) {
        std::fprintf(stderr, "Cache init error: %s\n", indexPath.c_str());
        return;
    }
    // An index left by an older, world-writable cache is tightened when it is ours.
    struct stat st;
    if (::fstat(indexFd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0022) != 0)
        (void)::fchmod(indexFd, st.st_mode & ~mode_t(0022));
}

void Cache::takeLine(const char *begin, const char *end)
{
    const char *words[2][2];
    int count = 0;
    const char *p = begin;
    while (p < end) {
        while (p < end && isBlank(*p))
            ++p;
        if (p == end)
            break;
        const char *w = p;
        while (p < end && !isBlank(*p))
            ++p;
        if (count == 2 || static_cast<std::size_t>(p - w) > MAX_WORD)
            return; // a third word or an over-long one: not an entry this cache wrote
        words[count][0] = w;
        words[count][1] = p;
        ++count;
    }
    if (count != 2)
        return;
    entries[std::string(words[0][0], words[0][1])].emplace_back(words[1][0], words[1][1]);
}

void Cache::refresh()
{
    if (indexFd < 0)
        return;
    struct stat st;
    if (::fstat(indexFd, &st) != 0)
        return;
    if (st.st_size < consumed) {
        // Truncated behind our back: start over.
        entries.clear();
        consumed = 0;
        skipToNewline = false;
    }
    if (st.st_size == consumed)
        return;

    std::vector<char> chunk(64 * 1024);
    std::string partial; // an unfinished line carried from one chunk to the next
    off_t pos = consumed;
    while (pos < st.st_size) {
        const ssize_t got = ::pread(indexFd, chunk.data(), chunk.size(), pos);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const char *p = chunk.data();
        const char *end = p + got;
        while (p < end) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', end - p));
            if (!lf) {
                if (!skipToNewline)
                    partial.append(p, end);
                break;
            }
            if (skipToNewline) {
                skipToNewline = false;
            } else if (!partial.empty()) {
                partial.append(p, lf);
                takeLine(partial.data(), partial.data() + partial.size());
                partial.clear();
            } else {
                takeLine(p, lf);
            }
            p = lf + 1;
            consumed = pos + (p - chunk.data());
        }
        if (partial.size() > MAX_LINE) {
            // No entry is this long: drop it (it may be torn) and resynchronise at its end.
            partial.clear();
            skipToNewline = true;
            consumed = pos + got;
        }
        pos += got;
    }
    // A last line without its line feed stays unconsumed: it is read again once complete.
}

int Cache::isCached(const char *url)
{
    if (!url)
        return 0;
    refresh();
    const auto it = entries.find(url);
    if (it == entries.end())
        return 0;

    // Data files that are gone (deleted by hand, or named by a torn line) are dropped, so
    // that a later entry for the same URL takes their place instead of being shadowed.
    int fd = -1;
    auto &paths = it->second;
    // Without blocking: an index line may name a named pipe or a device, whose open would wait
    // forever; only a regular file is taken below.
    while (!paths.empty() &&
           (fd = ::open(paths.front().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) < 0)
        paths.erase(paths.begin());
    if (fd < 0) {
        entries.erase(it);
        return 0;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_ENTRY_SIZE) {
        ::close(fd);
        return 0;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    auto *data = static_cast<unsigned char *>(std::malloc(size > 0 ? size : 1));
    if (!data) {
        ::close(fd);
        return 0;
    }
    std::size_t have = 0;
    while (have < size) {
        const ssize_t got = ::read(fd, data + have, size - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (have != size) {
        std::free(data);
        return 0;
    }
    buffer = data;
    bufferSize = static_cast<int>(size);
    return 1;
}

void Cache::cacheIt(const char *url, const char *data, int len)
{
    if (indexFd < 0 || !url || len < 0 || (len > 0 && !data))
        return;
    const std::size_t urlLen = std::strlen(url);
    if (urlLen == 0 || urlLen > MAX_WORD)
        return;
    for (std::size_t i = 0; i < urlLen; ++i)
        if (isBlank(url[i]))
            return;

    std::string path = cacheDir + "/" + CACHE_PREFIX + "XXXXXX";
    if (path.size() > MAX_WORD)
        return;
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return;
    (void)::fchmod(fd, CACHE_MODE);
    const bool written = writeAll(fd, data, static_cast<std::size_t>(len));
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return;
    }

    // A line torn by a process that died while appending would swallow ours: start afresh.
    std::string line;
    struct stat st;
    char last = '\n';
    if (::fstat(indexFd, &st) == 0 && st.st_size > 0 &&
        ::pread(indexFd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line += '\n';
    line.append(url, urlLen);
    line += '\t';
    line += path;
    line += '\n';
    // One write in append mode: lines of concurrent viewers never interleave.
    if (!writeAll(indexFd, line.data(), line.size()))
        ::unlink(path.c_str());
}
