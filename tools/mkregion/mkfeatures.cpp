// mkfeatures: loads point features into the feature database of an existing region (or into a
// database file of its own).
#include "platform/featureservice/FeatureDatabase.h"
#include "tools/mkregion/FeatureImport.h"

#include "appinfo/ProgramInfo.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The exit statuses listed here match what main returns: 0, 1 from the data or output steps, and
// the usage error's status.
const appinfo::Program program = {
    "mkfeatures",
    "mkfeatures [-q] FILE[,FILE...] DATAROOT|DATABASE.db\n",
    "Loads point features (airport, hospital, lake, military, reserve, school) into an SQLite\n"
    "database with an R*Tree index, for the feature query service: DATAROOT/features.db of an\n"
    "existing region, or the database file named when it ends in .db. The database is replaced\n"
    "as a whole. FILE is the feature table format (.tsv: kind TAB id TAB lon TAB lat TAB name)\n"
    "or any vector data OGR reads, CSV with lon/longitude and lat/latitude columns included;\n"
    "the kind comes from a kind/type field or the layer's or file's name, the name from a name\n"
    "field.\n",
    "  -q        no summary\n",
    "",
    "  0    the features were written\n"
    "  1    the data or the output failed\n"
    "  2    a wrong command line\n",
};

} // namespace

int main(int argc, char **argv)
{
    bool quiet = false;
    std::vector<std::string> args;
    // A non-negative answer from the standard options becomes the exit status at once. Otherwise
    // argument parsing goes on.
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-q") {
            quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            const int status = appinfo::usageError(program);
            std::fprintf(stderr, "mkfeatures: unknown option %s\n", arg.c_str());
            return status;
        } else {
            args.push_back(arg);
        }
    }
    // Exactly two arguments must remain: the comma-separated FILE list and the target.
    if (args.size() != 2)
        return appinfo::usageError(program);
    std::vector<std::string> files;
    std::size_t start = 0;
    // Empty items are skipped. For example, "a.tsv,,b.csv," yields a.tsv and b.csv, and a list of
    // commas alone yields no files at all.
    for (;;) {
        const std::size_t comma = args[0].find(',', start);
        const std::string item =
            args[0].substr(start, comma == std::string::npos ? comma : comma - start);
        if (!item.empty())
            files.push_back(item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    const std::string &target = args[1];
    std::string path = target;
    // A name ending in .db is taken as the database path as it stands, unchecked. Any other name
    // must be an existing folder, and features.db inside it becomes the path.
    if (target.size() < 3 || target.compare(target.size() - 3, 3, ".db") != 0) {
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "mkfeatures: %s is not a region's folder\n", target.c_str());
            return 1;
        }
        path = target + "/features.db";
    }
    std::vector<featureservice::Feature> features;
    std::string error;
    // The || short-circuits, so the database is written only after every file has loaded.
    if (!region::loadFeatures(files, features, error) ||
        !featureservice::writeDatabase(path, features, error)) {
        std::fprintf(stderr, "mkfeatures: %s\n", error.c_str());
        return 1;
    }
    if (!quiet)
        std::printf("mkfeatures: %zu features written to %s\n", features.size(), path.c_str());
    return 0;
}
