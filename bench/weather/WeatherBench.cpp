// Time to read weather grids and to build isosurfaces, against a plain pass over the same grid
// measured in the same run.
#include "tools/mkv5d/V5dWriter.h"
#include "viewer/weather/MarchingCubes.h"
#include "viewer/weather/SoIsosurface.h"
#include "viewer/weather/WeatherClasses.h"
#include "viewer/weather/WeatherViewerLink.h"
#include "viewer/weather/v5d.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

// No viewer here: the slice planes are never moved.
bool viewerIsSlave(const SoXtWebViewer *)
{
    return true;
}
void viewerSendPlaneMove(SoXtWebViewer *, float, const char *) {}

namespace {

// Median wall time of runs of f, in milliseconds.
double medianMs(int runs, const std::function<void()> &f)
{
    // With runs 5 the middle of the sorted times is index 2, with 3 it is index 1; runs must be at
    // least 1 or indexing reads an empty vector.
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        const auto start = std::chrono::steady_clock::now();
        f();
        t.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A storm-like field: a warm, rotating column of rows x columns x levels values.
std::vector<float> stormGrid(int rows, int columns, int levels, int step)
{
    // The value for (r, c, l) sits at r + rows * (c + columns * l): rows vary fastest, then
    // columns, then levels.
    std::vector<float> g(static_cast<size_t>(rows) * columns * levels);
    // The column centre drifts with step: on 200 columns it lies at 60 for step 0 and 76 for step
    // 2.
    const double cx = columns * (0.3 + 0.04 * step), cz = rows * 0.5, radius = 0.2 * rows;
    for (int l = 0; l < levels; l++)
        for (int c = 0; c < columns; c++)
            for (int r = 0; r < rows; r++) {
                const double dx = c - cx, dz = r - cz;
                // The radial term 40 * q * exp(0.5 * (1 - q^2)) peaks at 40 where q is 1, a ring
                // 0.2 * rows from the centre; the height factor halves it at the top level, and
                // the sine term adds up to 3 either way. Levels must exceed 1, since h divides by
                // levels - 1.
                const double q = std::sqrt(dx * dx + dz * dz) / radius;
                const double h = static_cast<double>(l) / (levels - 1);
                g[static_cast<size_t>(r + rows * (c + columns * l))] =
                    static_cast<float>(40.0 * q * std::exp(0.5 * (1 - q * q)) * (1 - 0.5 * h) +
                                       3.0 * std::sin(0.3 * c) * std::cos(0.2 * r + h));
            }
    return g;
}

} // namespace

int main()
{
    initWeatherClasses();
    // 200 x 200 x 100 is 4,000,000 values per time step.
    const int rows = 200, columns = 200, levels = 100, steps = 3;

    v5dwrite::Description d;
    d.rows = rows;
    d.columns = columns;
    d.variables = {{"U", "m/s", levels, 0}};
    for (int t = 0; t < steps; t++) {
        d.dates.push_back(26347);
        d.times.push_back(120000 + 1000 * t);
    }
    v5dwrite::Bytes file = v5dwrite::taggedHeader(d);
    for (int t = 0; t < steps; t++)
        file.append(v5dwrite::gridRecord(d, 0, stormGrid(rows, columns, levels, t).data()));
    char path[] = "/tmp/weather_benchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || !v5dwrite::writeFile(path, file)) {
        std::perror("weather_bench");
        return 1;
    }
    // mkstemp only reserves a unique name; the data is written through the path, so the descriptor
    // is just closed.
    close(fd);

    v5dstruct v;
    if (!v5dOpenFile(path, &v)) {
        unlink(path);
        return 1;
    }
    std::vector<float> grid(static_cast<size_t>(rows) * columns * levels);
    const double read = medianMs(5, [&] { v5dReadGrid(&v, 1, 0, grid.data()); });
    float sum = 0;
    // Accumulating into sum, which is printed as the checksum, keeps the pass from being dropped
    // as unused work.
    const double baseline = medianMs(5, [&] {
        for (float x : grid)
            sum += x;
    });

    // The buffer sizes are passed to main_march as its capacities, 65000 vertices and 130000
    // indices.
    std::vector<float> vx(65000), vy(65000), vz(65000), nx(65000), ny(65000), nz(65000);
    std::vector<int> index(130000);
    int nv = 0, ni = 0, np = 0, nt = 0;
    const double march = medianMs(3, [&] {
        main_march(grid.data(), columns, rows, levels, 1, 30.0f, 1, 1, 1, 65000, vx.data(),
                   vy.data(), vz.data(), nx.data(), ny.data(), nz.data(), 130000, index.data(), &nv,
                   &ni, &np, &nt);
    });

    // What the display does per variable: one node per time step of a 40 x 40 x 10 file.
    std::vector<std::vector<float>> small;
    for (int t = 0; t < 12; t++)
        small.push_back(stormGrid(40, 40, 10, t));
    int children = 0;
    const double perVariable = medianMs(3, [&] {
        for (const auto &g : small) {
            auto *node = new SoIsosurface(g.data(), 40, 10, 40, 30.0f, 1, 1, 1);
            // Each node is referenced then unreferenced, so Coin deletes it at the end of each
            // iteration; summing the child counts keeps the build from being unused.
            node->ref();
            children += node->getNumChildren();
            node->unref();
        }
    });

    std::printf("baseline: one pass over a %dx%dx%d grid     %8.2f ms\n", rows, columns, levels,
                baseline);
    std::printf("v5dReadGrid, 1-byte values                  %8.2f ms\n", read);
    std::printf("main_march at 30.0: %6d vertices, %6d polygons %8.2f ms\n", nv, np, march);
    std::printf("12 SoIsosurface nodes of 40x40x10 grids     %8.2f ms\n", perVariable);
    std::printf("(checksum %g, %d children)\n", static_cast<double>(sum), children);
    v5dCloseFile(&v);
    unlink(path);
    return 0;
}
