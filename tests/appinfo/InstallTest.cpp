// The install into a throw-away prefix and the Debian package: the programs, their manual pages,
// the app-defaults file and the data files land where the GNU install directories say, and the
// installed programs find their data relative to where they were put, without environment.
#include "ProgramRun.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using programtest::run;

const std::map<std::string, std::string> toolEnv = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                                    {"LC_ALL", "C.UTF-8"}};

bool isExecutable(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> filesIn(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > suffix.size() &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// Checks an installed tree under `root` (a prefix, or an unpacked package's prefix).
void expectInstalledTree(const std::string &root)
{
    const std::string bin = root + "/" + GIS_INSTALL_BINDIR;
    for (const std::string &name : programtest::programs()) {
        const std::string program = bin + "/" + name;
        ASSERT_TRUE(isExecutable(program)) << program;
        const programtest::Run r = run(program, {name, "--version"});
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        EXPECT_EQ(r.out.rfind(name + " (gisbrowser) ", 0), 0u) << r.out;
        const std::string page = root + "/" + GIS_INSTALL_MANDIR + "/man1/" + name + ".1";
        EXPECT_EQ(testsupport::readFile(page),
                  testsupport::readFile(std::string(GIS_MAN_DIR) + "/" + name + ".1"))
            << page;
    }

    const std::string shapes = std::string(GIS_SOURCE_ROOT) + "/platform/simengine/shapes";
    const std::vector<std::string> shapeFiles = filesIn(shapes, ".iv");
    EXPECT_FALSE(shapeFiles.empty());
    for (const std::string &shape : shapeFiles)
        EXPECT_EQ(testsupport::readFile(root + "/" + GIS_INSTALL_DATADIR + "/shapes/" + shape),
                  testsupport::readFile(shapes + "/" + shape))
            << shape;

    EXPECT_TRUE(isExecutable(root + "/" + GIS_INSTALL_DATADIR + "/data-server.sh"));

    // The installed feature service answers from its installed database, found from where the
    // program lies: no GIS_FEATURE_DB, and no database beside it.
    EXPECT_FALSE(isExecutable(bin + "/featurequery.db"));
    const programtest::Run answer =
        run(bin + "/featurequery", {"featurequery"},
            {{"REQUEST_METHOD", "GET"},
             {"QUERY_STRING", "MIval=gen_query&select_lon=-77.9&select_lat=43.7&radius=0.25&"
                              "feature=lake"}});
    EXPECT_EQ(answer.status, 0) << answer.err;
    EXPECT_NE(answer.out.find("Status: 200 OK"), std::string::npos) << answer.out << answer.err;
    EXPECT_NE(answer.out.find("- Lake Ontario\t301\t0"), std::string::npos) << answer.out;
}

TEST(Install, IntoAPrefixLaysOutProgramsPagesDataAndResourceDefaults)
{
    testsupport::TempDir prefix;
    const programtest::Run r =
        run(GIS_CMAKE, {"cmake", "--install", GIS_BUILD_ROOT, "--prefix", prefix.path()}, toolEnv,
            600000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectInstalledTree(prefix.path());

    const std::string appDefaults = GIS_INSTALL_APPDEFAULTS;
    ASSERT_NE(appDefaults[0], '/') << "an install under /usr writes /etc, not the prefix";
    EXPECT_EQ(testsupport::readFile(prefix.path() + "/" + appDefaults + "/ControlCenter"),
              testsupport::readFile(std::string(GIS_SOURCE_ROOT) + "/mapcenter/ControlCenter.ad"));

    // Nothing but the programs: no tests, benchmarks or libraries.
    const std::string bin = prefix.path() + "/" + GIS_INSTALL_BINDIR;
    std::vector<std::string> installed = filesIn(bin, "");
    EXPECT_EQ(installed.size(), programtest::programs().size() + 2) // "." and ".."
        << "unexpected files in " << bin;
}

TEST(Install, DebianPackageDependsOnLighttpdAndItsLibrariesAndUnpacksToWorkingPrograms)
{
    testsupport::TempDir out;
    // Uncompressed: the contents are what is checked, and compressing them only costs time.
    const programtest::Run pack =
        run(GIS_CPACK,
            {"cpack", "-G", "DEB", "--config", std::string(GIS_BUILD_ROOT) + "/CPackConfig.cmake",
             "-B", out.path(), "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none"},
            toolEnv, 1200000);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    const std::vector<std::string> debs = filesIn(out.path(), ".deb");
    ASSERT_EQ(debs.size(), 1u) << pack.out;
    const std::string deb = out.path() + "/" + debs[0];

    const programtest::Run depends =
        run("/usr/bin/dpkg-deb", {"dpkg-deb", "-f", deb, "Depends"}, toolEnv);
    ASSERT_EQ(depends.status, 0) << depends.err;
    // lighttpd for the data server, simage that Coin loads for texture files, and what
    // dpkg-shlibdeps found the programs linked against: Coin, Motif, ACE, the C++ runtime.
    for (const char *package :
         {"lighttpd", "libsimage-dev", "libcoin", "libxm4", "libace", "libstdc++6"})
        EXPECT_NE(depends.out.find(package), std::string::npos) << depends.out;

    const std::string root = out.path() + "/root";
    const programtest::Run unpack =
        run("/usr/bin/dpkg-deb", {"dpkg-deb", "-x", deb, root}, toolEnv, 600000);
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    expectInstalledTree(root + GIS_INSTALL_PREFIX);
}

} // namespace
