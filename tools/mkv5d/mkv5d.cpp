// mkv5d: writes a deterministic sample v5d file of a storm crossing the grid from west to east.
#include "tools/mkv5d/V5dWriter.h"

#include "appinfo/ProgramInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const appinfo::Program program = {
    "mkv5d",
    "mkv5d OUTPUT.v5d [ROWS COLUMNS LEVELS STEPS]\n",
    "Writes a deterministic Vis5D v5d weather file: a storm crossing the grid from west to\n"
    "east, with the variables T U V W P QR CLOUD. The grid defaults to 40 rows, 40 columns,\n"
    "10 levels and 12 time steps ten minutes apart (rows and columns 2..200, levels 2..100,\n"
    "steps 1..100).\n",
    "",
    "",
    "  0    the file was written\n"
    "  1    the file could not be written\n"
    "  2    a wrong command line or a number out of range\n",
};

constexpr double PI = 3.14159265358979;

// Returns fallback when the argument is absent. Otherwise the whole argument must be a decimal
// number in lo..hi, or the program exits with status 2. An overflow in strtol yields LONG_MAX or
// LONG_MIN, which fails the range check.
int argOr(int argc, char **argv, int index, int fallback, int lo, int hi)
{
    if (argc <= index)
        return fallback;
    char *end = nullptr;
    const long v = std::strtol(argv[index], &end, 10);
    if (end == argv[index] || *end != 0 || v < lo || v > hi) {
        std::fprintf(stderr, "mkv5d: bad number %s (must be %d..%d)\n", argv[index], lo, hi);
        std::exit(2);
    }
    return static_cast<int>(v);
}

// Time of step t as HHMMSS: ten minutes apart from noon.
int stepTime(int t)
{
    // Example: t = 3 gives s = 45000 seconds, which is 12 h 30 min 0 s, so the result is 123000.
    const int s = 12 * 3600 + 600 * t;
    return 10000 * (s / 3600) + 100 * ((s / 60) % 60) + s % 60;
}

} // namespace

int main(int argc, char **argv)
{
    // A non-negative value means a standard option was handled, and that value is the exit status.
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    // At most four numbers may follow the output path, and the path may not start with '-'.
    if (argc < 2 || argc > 6 || argv[1][0] == '-')
        return appinfo::usageError(program);
    const int rows = argOr(argc, argv, 2, 40, 2, 200);
    const int columns = argOr(argc, argv, 3, 40, 2, 200);
    const int levels = argOr(argc, argv, 4, 10, 2, 100);
    const int steps = argOr(argc, argv, 5, 12, 1, 100);

    v5dwrite::Description d;
    d.rows = rows;
    d.columns = columns;
    d.compressMode = 1;
    const char *names[] = {"T", "U", "V", "W", "P", "QR", "CLOUD"};
    const char *units[] = {"K", "m/s", "m/s", "m/s", "hPa", "g/kg", ""};
    // All seven variables share the same level count and lowest level 0.
    for (int i = 0; i < 7; i++)
        d.variables.push_back({names[i], units[i], levels, 0});
    for (int t = 0; t < steps; t++) {
        // Every step has the same date, and the steps differ only in time.
        d.dates.push_back(26347);
        d.times.push_back(stepTime(t));
    }
    d.verticalSystem = 0;
    d.verticalArgs = {0.0f, 1.0f}; // km: bottom, increment
    d.projection = 1;
    d.projArgs = {47.5f, 8.0f, 0.05f, 0.05f};

    // The header comes first. Then each step adds seven records in the order of d.variables.
    v5dwrite::Bytes file = v5dwrite::taggedHeader(d);
    const size_t n =
        static_cast<size_t>(rows) * static_cast<size_t>(columns) * static_cast<size_t>(levels);
    // One buffer per variable is reused for every step, and each step overwrites all of its
    // elements.
    std::vector<std::vector<float>> grid(7, std::vector<float>(n));
    // Example: a 40 × 40 grid gives a storm radius of 7.2 cells.
    const double radius = 0.18 * std::min(rows, columns);
    for (int t = 0; t < steps; t++) {
        // f runs from 0 at the first step to 1 at the last, and is 0 when there is only one step.
        // On a 40 × 40 grid the centre moves from column 10 to 30 and from row 22 to 16.
        const double f = steps > 1 ? static_cast<double>(t) / (steps - 1) : 0.0;
        const double cx = columns * (0.25 + 0.5 * f); // storm centre, column units
        const double cz = rows * (0.55 - 0.15 * f);   // row units (rows run southward)
        for (int l = 0; l < levels; l++) {
            // Division is safe because levels is at least 2.
            const double h = static_cast<double>(l) / (levels - 1); // 0 bottom .. 1 top
            for (int c = 0; c < columns; c++) {
                for (int r = 0; r < rows; r++) {
                    // The row index varies fastest, then the column, then the level. This matches
                    // the per-level blocks that gridRecord reads.
                    const size_t i = static_cast<size_t>(r + rows * (c + columns * l));
                    const double dx = c - cx, dz = r - cz;
                    const double dist = std::sqrt(dx * dx + dz * dz);
                    const double q = dist / radius;
                    // core is 1 at the centre and about 0.37 at one radius.
                    const double core = std::exp(-q * q);
                    // Cyclonic rotation (counter-clockwise seen from above, north up).
                    const double vt = 40.0 * q * std::exp(0.5 * (1.0 - q * q)) * (1.0 - 0.5 * h);
                    // At the centre the tangent direction is undefined, so the wind there has no
                    // rotating part.
                    const double ux = dist > 1e-6 ? -dz / dist : 0.0; // tangential unit, x
                    const double uz = dist > 1e-6 ? dx / dist : 0.0;
                    grid[0][i] = static_cast<float>(290.0 - 6.5 * l + 3.0 * core);
                    grid[1][i] = static_cast<float>(5.0 + vt * ux);
                    // Rows grow southward, so the northward component is the negated row
                    // component.
                    grid[2][i] = static_cast<float>(-vt * uz); // V positive northward
                    // Upward motion peaks at mid-height over the centre, with a uniform sinking of
                    // 0.5 added everywhere.
                    grid[3][i] =
                        static_cast<float>(6.0 * std::exp(-4.0 * q * q) * std::sin(PI * h) - 0.5);
                    // Example: at level 0 the pressure is 1012.5 far from the storm and 982.5 at
                    // the centre.
                    grid[4][i] = static_cast<float>(1012.5 * std::exp(-l / 7.2) - 30.0 * core);
                    grid[5][i] = static_cast<float>(2.0 * core * std::exp(-3.0 * h));
                    grid[6][i] = static_cast<float>(std::exp(-q * q * 0.7) *
                                                    std::exp(-8.0 * (h - 0.5) * (h - 0.5)));
                }
            }
        }
        for (int v = 0; v < 7; v++)
            file.append(v5dwrite::gridRecord(d, v, grid[static_cast<size_t>(v)].data()));
    }
    // The whole file is built in memory and written at once. On failure, perror reports the
    // current errno under the output path.
    if (!v5dwrite::writeFile(argv[1], file)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
