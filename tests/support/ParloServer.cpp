/*
 * Starts the build's parlo with a free port appended to its options, then polls its log for
 * "listening".
 */
#include "ParloServer.h"

#include "TestSupport.h"

#include <chrono>
#include <thread>

namespace testsupport {

namespace {

std::vector<std::string> withPort(std::vector<std::string> options, int port)
{
    options.push_back(std::to_string(port));
    return options;
}

} // namespace

ParloServer::ParloServer(const std::string &logPath, const std::vector<std::string> &options)
    : ParloServer(logPath, options, freeTcpPort())
{
}

ParloServer::ParloServer(const std::string &logPath, const std::vector<std::string> &options,
                         int port)
    : BuiltProgram("parlo", withPort(options, port), logPath), port_(port)
{
    // At most 1000 polls 10 ms apart, about 10 s, stopping early once the process has exited.
    for (int i = 0; i < 1000 && readFile(logPath).find("listening") == std::string::npos; ++i) {
        if (waitExit(0) != -1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace testsupport
