// Fetching 1 000 elevation-tile-sized bodies from the local lighttpd with WebNode, against curl
// fetching the same files, measured in the same run.
#include "viewer/net/Cache.h"
#include "viewer/net/WebNode.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs a shell command and returns its standard output. The result is empty when popen fails or
// the command prints nothing.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

// Binding to port 0 makes the kernel pick a free loopback port. It is closed again before the
// server is given it.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Fetches every tile once with WebNode; answers the number that arrived whole.
int fetchAll(const std::string &base, int count, std::size_t size)
{
    int good = 0;
    for (int i = 0; i < count; ++i) {
        const std::string url = base + "/DEM/t" + std::to_string(i) + ".dem";
        // The result is read from errCode and length right after construction. A tile counts as
        // whole only with no error and exactly size bytes.
        WebNode node(url.c_str(), nullptr, nullptr, 0);
        good += node.errCode == 0 && static_cast<std::size_t>(node.length) == size;
    }
    return good;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    // 2 × 301 × 301 + 8 = 181210 bytes.
    const std::size_t size = 2 * 301 * 301 + 8; // an elevation tile of 301 x 301 samples
    char rootTemplate[] = "/tmp/gis-fetch-bench.XXXXXX";
    if (!::mkdtemp(rootTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = rootTemplate;
    run("mkdir -p '" + root + "/DEM' '" + root + "/run' '" + root + "/cache'");
    const std::string body(size, 'e');
    for (int i = 0; i < count; ++i)
        std::ofstream(root + "/DEM/t" + std::to_string(i) + ".dem", std::ios::binary) << body;

    const int port = freePort();
    const std::string script = std::string(GIS_SOURCE_DIR) + "/scripts/data-server.sh";
    // The script's output only signals that it started. No output is taken as failure.
    if (run(script + " start '" + root + "' " + std::to_string(port) + " '" + root + "/run'")
            .empty()) {
        std::fprintf(stderr, "fetch_bench: the data server did not start\n");
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // curl: one process fetching every file, each over its own connection as HTTP/1.0 does.
    {
        std::ofstream cfg(root + "/curl.cfg");
        for (int i = 0; i < count; ++i)
            cfg << "url = \"" << base << "/DEM/t" << i << ".dem\"\noutput = \"/dev/null\"\n";
    }
    auto t0 = Clock::now();
    const int curlStatus =
        std::system(("curl -s -0 --no-keepalive -K '" + root + "/curl.cfg'").c_str());
    const double curlTime = seconds(t0);

    // WebNode without storing (an index that cannot be opened drops every store).
    Cache none((root + "/no-such-dir").c_str());
    // setCache is static, so it sets the cache for every WebNode after it, until it is reset to
    // nullptr below.
    WebNode::setCache(&none);
    t0 = Clock::now();
    const int plain = fetchAll(base, count, size);
    const double plainTime = seconds(t0);

    // WebNode as the viewer runs it: download and store in the cache, then all from the cache.
    Cache cache((root + "/cache").c_str());
    WebNode::setCache(&cache);
    t0 = Clock::now();
    // First pass over the URLs with a real cache folder: each body is downloaded and stored.
    const int stored = fetchAll(base, count, size);
    const double storeTime = seconds(t0);
    t0 = Clock::now();
    // Second pass over the same URLs, meant to be served from the cache filled by the first pass.
    const int hits = fetchAll(base, count, size);
    const double hitTime = seconds(t0);
    WebNode::setCache(nullptr);

    // Decimal megabytes: 1000 bodies of 181210 bytes make 181.2 MB.
    const double mb = static_cast<double>(count) * size / 1e6;
    std::printf("fetch_bench: %d bodies of %zu bytes from lighttpd on 127.0.0.1\n", count, size);
    std::printf("  curl (one process):          %.3f s  %7.0f bodies/s  %6.0f MB/s%s\n", curlTime,
                count / curlTime, mb / curlTime, curlStatus == 0 ? "" : "  (curl failed!)");
    std::printf("  WebNode, no cache store:     %.3f s  %7.0f bodies/s  %6.0f MB/s  (%d whole)\n",
                plainTime, count / plainTime, mb / plainTime, plain);
    std::printf("  WebNode, download + store:   %.3f s  %7.0f bodies/s  %6.0f MB/s  (%d whole)\n",
                storeTime, count / storeTime, mb / storeTime, stored);
    std::printf("  WebNode, all cache hits:     %.3f s  %7.0f bodies/s  %6.0f MB/s  (%d whole)\n",
                hitTime, count / hitTime, mb / hitTime, hits);

    // The server is stopped before the folder holding its run files is removed.
    run(script + " stop '" + root + "/run'");
    run("rm -rf '" + root + "'");
    return 0;
}
