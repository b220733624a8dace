// Error-bounded meshing of a real and a fractal 301 x 301 tile: level tables, triangle
// counts against plain greedy insertion, time against the bare Triangle call, peak memory.
#include "bench/terrain/MesherBench.h"

#include "tools/mksample/FractalTerrain.h"
#include "viewer/terrain/DEM.h"
#include "viewer/terrain/GreedyMesher.h"
#include "viewer/terrain/SoTerrain.h"
#include "viewer/terrain/TerrainLevels.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

extern "C" {
#include <triangle.h>
}

#include <GL/glx.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Time on this thread's CPU: the machines the benchmark runs on are often shared, and
// waiting for a core must not count as meshing.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock>;
    // Returns this thread's CPU time in nanoseconds, wrapped as a chrono time_point so durations
    // subtract as with steady_clock.
    static time_point now()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec));
    }
};

// An odd count makes the median a single sample: index 15 of 31.
const int runs = 31;
const float sceneQuality = 0.8f;

// Runs f count times and returns the middle time after sorting; with count 1 this is one plain
// timing.
double medianMs(const std::function<void()> &f, int count = runs)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Greedy insertion done plainly, as the yardstick for triangle counts: each step inserts the
// post farthest from the mesh (border posts included, no constraint on the edges) and
// re-triangulates the cavity of the triangles whose circumcircle holds it (Bowyer-Watson);
// a new triangle's worst post is found over its bounding box.
class ReferenceGreedy {
public:
    // The corners become vertices 0 to 3, and the square is split along the diagonal 0-2. Both
    // triangles have positive orient, which addTriangle's division by det relies on.
    ReferenceGreedy(float **g, int side) : grid(g), n(side)
    {
        addVertex(0, 0);
        addVertex(0, n - 1);
        addVertex(n - 1, n - 1);
        addVertex(n - 1, 0);
        addTriangle(0, 2, 1);
        addTriangle(0, 3, 2);
    }

    // Returns the number of triangles once every post is within `bound`.
    int run(double bound)
    {
        // The queue is a max-heap with lazy deletion. Entries for dead triangles, or for an
        // earlier occupant of a reused slot (stamp mismatch), are popped and skipped.
        while (!queue.empty()) {
            const Entry top = queue.top();
            if (!tris[static_cast<std::size_t>(top.t)].alive ||
                tris[static_cast<std::size_t>(top.t)].stamp != top.stamp) {
                queue.pop();
                continue;
            }
            // Stops as soon as the worst remaining error is within bound.
            if (top.err <= bound)
                break;
            queue.pop();
            insert(top.t, tris[static_cast<std::size_t>(top.t)].worst);
        }
        return alive;
    }

private:
    // worst holds the post index r * n + c of the largest error, or -1 if no post exceeds 1e-4.
    // stamp counts how often the slot has been filled.
    struct Tri {
        int v[3];
        int worst;
        bool alive;
        int stamp;
    };
    struct Entry {
        double err;
        int t, stamp;
        // Comparing by err alone makes std::priority_queue pop the largest error first.
        bool operator<(const Entry &o) const { return err < o.err; }
    };

    // Encodes the directed edge u to v. A triangle's neighbour across (u, v) is whichever triangle
    // owns (v, u).
    static std::uint64_t key(int u, int v)
    {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(u)) << 32) |
               static_cast<std::uint32_t>(v);
    }
    // Twice the signed area of a, b and the point (r, c), with rows as x and columns as y. It is
    // positive for the winding every triangle here keeps, and zero when the points are collinear.
    long long orient(int a, int b, long long r, long long c) const
    {
        return (R[b] - R[a]) * (c - C[a]) - (C[b] - C[a]) * (r - R[a]);
    }
    // A lifted-paraboloid determinant with p moved to the origin. It is positive only when p lies
    // strictly inside the circumcircle of a positively oriented triangle, so cocircular triangles
    // stay out of the cavity.
    bool inCircle(const Tri &t, int p) const
    {
        long long dr[3], dc[3], l[3];
        for (int i = 0; i < 3; ++i) {
            dr[i] = R[t.v[i]] - R[p];
            dc[i] = C[t.v[i]] - C[p];
            l[i] = dr[i] * dr[i] + dc[i] * dc[i];
        }
        return dr[0] * (dc[1] * l[2] - l[1] * dc[2]) - dc[0] * (dr[1] * l[2] - l[1] * dr[2]) +
                   l[0] * (dr[1] * dc[2] - dc[1] * dr[2]) >
               0;
    }
    int addVertex(int r, int c)
    {
        R.push_back(r);
        C.push_back(c);
        return static_cast<int>(R.size()) - 1;
    }
    void addTriangle(int a, int b, int c)
    {
        // Reuses a freed slot when one exists; the stamp increment invalidates queue entries left
        // by the slot's previous triangle.
        int t;
        if (!freeSlots.empty()) {
            t = freeSlots.back();
            freeSlots.pop_back();
        } else {
            t = static_cast<int>(tris.size());
            tris.push_back({{0, 0, 0}, -1, false, 0});
        }
        Tri &tri = tris[static_cast<std::size_t>(t)];
        tri.v[0] = a, tri.v[1] = b, tri.v[2] = c;
        tri.alive = true;
        ++tri.stamp;
        ++alive;
        edges[key(a, b)] = t;
        edges[key(b, c)] = t;
        edges[key(c, a)] = t;
        // Worst post over the bounding box, by exact barycentric signs.
        double worst = 1.0e-4;
        tri.worst = -1;
        const long long det = orient(a, b, R[c], C[c]);
        const double ha = grid[R[a]][C[a]], hb = grid[R[b]][C[b]], hc = grid[R[c]][C[c]];
        for (long long r = std::min({R[a], R[b], R[c]}); r <= std::max({R[a], R[b], R[c]}); ++r) {
            for (long long col = std::min({C[a], C[b], C[c]}); col <= std::max({C[a], C[b], C[c]});
                 ++col) {
                // The three orients are barycentric weights scaled by det and sum to det. All
                // three are non-negative only inside the triangle or on its edges. At vertex a, wa
                // = det and the others are 0, so z = ha.
                const long long wa = orient(b, c, r, col), wb = orient(c, a, r, col),
                                wc = orient(a, b, r, col);
                if (wa < 0 || wb < 0 || wc < 0)
                    continue;
                const double z = (static_cast<double>(wa) * ha + static_cast<double>(wb) * hb +
                                  static_cast<double>(wc) * hc) /
                                 static_cast<double>(det);
                const double e = std::fabs(z - grid[r][col]);
                if (e > worst) {
                    worst = e;
                    tri.worst = static_cast<int>(r * n + col);
                }
            }
        }
        if (tri.worst >= 0)
            queue.push({worst, t, tri.stamp});
    }
    // Erases the triangle's three directed edges so neighbour lookups stop finding it, and hands
    // its slot to freeSlots.
    void removeTriangle(int t)
    {
        Tri &tri = tris[static_cast<std::size_t>(t)];
        for (int i = 0; i < 3; ++i)
            edges.erase(key(tri.v[i], tri.v[(i + 1) % 3]));
        tri.alive = false;
        --alive;
        freeSlots.push_back(t);
    }
    void insert(int start, int post)
    {
        // Posts are numbered row-major: post / n is the row and post % n is the column.
        const int p = addVertex(post / n, post % n);
        std::vector<int> cavity = {start}, stack = {start};
        // This buffer persists across calls. It grows with tris, and every mark set here is
        // cleared before returning, so it is all zero on entry.
        std::vector<char> &mark = inCavity;
        mark.resize(tris.size(), 0);
        mark[static_cast<std::size_t>(start)] = 1;
        while (!stack.empty()) {
            const Tri &t = tris[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            for (int i = 0; i < 3; ++i) {
                // Steps to each neighbour through the reversed edge; a missing entry means the
                // outer border.
                const auto it = edges.find(key(t.v[(i + 1) % 3], t.v[i]));
                if (it == edges.end() || mark[static_cast<std::size_t>(it->second)])
                    continue;
                if (inCircle(tris[static_cast<std::size_t>(it->second)], p)) {
                    mark[static_cast<std::size_t>(it->second)] = 1;
                    cavity.push_back(it->second);
                    stack.push_back(it->second);
                }
            }
        }
        // The cavity's boundary: edges whose opposite triangle is absent or outside the cavity,
        // kept in the cavity triangles' winding.
        std::vector<std::pair<int, int>> rim;
        for (int t : cavity) {
            const Tri &tri = tris[static_cast<std::size_t>(t)];
            for (int i = 0; i < 3; ++i) {
                const int u = tri.v[i], v = tri.v[(i + 1) % 3];
                const auto it = edges.find(key(v, u));
                if (it == edges.end() || !mark[static_cast<std::size_t>(it->second)])
                    rim.emplace_back(u, v);
            }
        }
        // Every cavity triangle is removed before any new one is added. Otherwise a later removal
        // would erase a rim edge entry that a new triangle had just registered.
        for (int t : cavity) {
            mark[static_cast<std::size_t>(t)] = 0;
            removeTriangle(t);
        }
        // Fans p to each rim edge. An edge collinear with p, such as a border edge that p lies on,
        // gets no triangle, so no zero-area triangles are made.
        for (const auto &e : rim)
            if (orient(e.first, e.second, R[p], C[p]) > 0)
                addTriangle(e.first, e.second, p);
    }

    // Heights are indexed grid[row][col], n by n.
    float **grid;
    int n;
    std::vector<long long> R, C;
    std::vector<Tri> tris;
    std::vector<int> freeSlots;
    std::vector<char> inCavity;
    std::unordered_map<std::uint64_t, int> edges;
    std::priority_queue<Entry> queue;
    int alive = 0;
};

// The bare library call on every post of the grid, with trianglemain's switches.
int bareTriangleFullGrid(int n)
{
    // Places the n * n posts as (row, col) points in the library's REAL type.
    std::vector<REAL> coords;
    coords.reserve(2 * static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            coords.insert(coords.end(), {static_cast<REAL>(r), static_cast<REAL>(c)});
    triangulateio in{};
    in.pointlist = coords.data();
    in.numberofpoints = n * n;
    triangulateio out{};
    char switches[] = "QNBP";
    triangulate(switches, &in, &out, nullptr);
    // Only the triangle count is read, and only the triangle list is freed.
    const int triangles = out.numberoftriangles;
    trifree(out.trianglelist);
    return triangles;
}

void printTable(const char *title, float **grid, int n, TerrainLevel levels[3])
{
    std::printf("%s\n  %-6s %9s %10s %10s %10s\n", title, "level", "vertices", "triangles",
                "max error", "RMS error");
    for (int l = 0; l < 3; ++l) {
        const MeshError e = measureMeshError(grid, n, levels[l]);
        std::printf("  %-6d %9d %10d %10.2f %10.2f\n", l, levels[l].vertexCount(),
                    levels[l].triangleCount(), e.max, e.rms);
    }
}

long long peakOf(const std::function<void()> &f)
{
    // The peak counter restarts at current usage, so the result is how far usage rose above its
    // starting level while f ran.
    const long long before = heapInUse;
    heapPeak = heapInUse;
    f();
    return heapPeak - before;
}

void benchTile(const char *name, float **grid, int n)
{
    float lowest = grid[0][0], highest = grid[0][0];
    // Reads all n * n heights through grid[0], one row after another.
    for (int i = 0; i < n * n; ++i) {
        lowest = std::min(lowest, grid[0][i]);
        highest = std::max(highest, grid[0][i]);
    }
    std::printf("\n=== %s: %d x %d posts, heights %.0f .. %.0f m ===\n\n", name, n, n, lowest,
                highest);
    const float *defaults = TerrainMeshSettings::defaultErrors;
    TerrainLevel greedy[3], simplified[3];
    buildGreedyLevels(grid, n, defaults, greedy);
    // Thresholds scale with the scene quality: 0.8, 2.4 and 8.
    const float thresholds[3] = {sceneQuality, 3 * sceneQuality, 10 * sceneQuality};
    buildSimplifierLevels(grid, n, thresholds, simplified);
    char title[160];
    std::snprintf(title, sizeof title,
                  "greedy mesher at the default bounds %g, %g, %g m:", double(defaults[0]),
                  double(defaults[1]), double(defaults[2]));
    printTable(title, grid, n, greedy);
    printTable("today's simplifier at quality 0.8 (thresholds 0.8, 2.4, 8):", grid, n, simplified);

    std::printf("\ntriangles at one bound: this mesher against plain greedy insertion\n");
    std::printf("  %8s %10s %10s %7s %10s %s\n", "bound m", "mesher", "greedy", "ratio",
                "max error", "");
    const double bounds[] = {2.5, 5, 10, 20, 40, 80, 160};
    double worstRatio = 0;
    bool allWithin = true;
    for (double bound : bounds) {
        GreedyMesher mesher(grid, n);
        mesher.refine(bound);
        TerrainLevel level;
        level.rows = mesher.getRows();
        level.cols = mesher.getCols();
        level.triangles = mesher.getTriangles();
        // Reverses the vertex order of every triangle before the level is measured.
        for (std::size_t i = 0; i < level.triangles.size(); i += 3)
            std::swap(level.triangles[i + 1], level.triangles[i + 2]);
        const MeshError e = measureMeshError(grid, n, level);
        ReferenceGreedy reference(grid, n);
        const int referenceTriangles = reference.run(bound);
        const double ratio = double(mesher.getTriangleCount()) / referenceTriangles;
        worstRatio = std::max(worstRatio, ratio);
        // Passes only if every bound is met within 1e-6 m and no post is left uncovered.
        allWithin = allWithin && e.max <= bound + 1e-6 && e.uncovered == 0;
        std::printf("  %8.1f %10d %10d %7.3f %10.3f %s\n", bound, mesher.getTriangleCount(),
                    referenceTriangles, ratio, e.max, e.max <= bound + 1e-6 ? "within" : "OVER");
    }
    std::printf("  largest ratio %.3f (target <= 1.1); every bound %s\n", worstRatio,
                allWithin ? "met" : "EXCEEDED");

    // Times, measured alternately so that load changes on the machine hit all alike.
    std::vector<double> tGreedy, tBare, tNode, tSimplifier;
    // Each round takes one sample of every method in turn, so a change in load hits all of them.
    for (int i = 0; i < runs; ++i) {
        tBare.push_back(medianMs([&] { bareTriangleFullGrid(n); }, 1));
        tGreedy.push_back(medianMs(
            [&] {
                TerrainLevel levels[3];
                buildGreedyLevels(grid, n, defaults, levels);
            },
            1));
        for (bool simplifier : {false, true}) {
            // Releasing the node afterwards is not part of building it.
            SoTerrain *terrain = new SoTerrain(sceneQuality, 5.0f, 15);
            terrain->ref();
            TerrainMeshSettings s;
            if (simplifier)
                s.mesher = TerrainMeshSettings::Simplifier;
            terrain->setMeshSettings(s);
            // Only copyGrid and build are timed; construction and the later unref are excluded.
            const auto start = Clock::now();
            terrain->copyGrid(grid, n);
            terrain->build();
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            terrain->unref();
            (simplifier ? tSimplifier : tNode).push_back(ms);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double bare = median(tBare), mesh = median(tGreedy), node = median(tNode),
                 simp = median(tSimplifier);
    // The ratio is the median of each round's own ratio: the machine's speed drifts over
    // seconds, and two times taken moments apart share the same drift.
    auto medianRatio = [&](const std::vector<double> &t) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < t.size(); ++i)
            ratios.push_back(t[i] / tBare[i]);
        return median(ratios);
    };
    std::printf("\nCPU times (median of %d, interleaved):\n", runs);
    std::printf("  bare Triangle on all %d posts:             %8.2f ms\n", n * n, bare);
    std::printf("  greedy mesher, three levels:                %8.2f ms  %.3f x bare Triangle "
                "(target <= 0.25)\n",
                mesh, medianRatio(tGreedy));
    std::printf("  SoTerrain::build, greedy (with the nodes):  %8.2f ms  %.3f x\n", node,
                medianRatio(tNode));
    std::printf("  SoTerrain::build, today's simplifier:       %8.2f ms  %.3f x\n", simp,
                medianRatio(tSimplifier));

    // The peak heap of building the three levels alone, without any node.
    const long long peakMesh = peakOf([&] {
        TerrainLevel levels[3];
        buildGreedyLevels(grid, n, defaults, levels);
    });
    long long kept = 0;
    long long peakNode[2];
    for (int simplifier = 0; simplifier < 2; ++simplifier) {
        peakNode[simplifier] = peakOf([&] {
            SoTerrain *terrain = new SoTerrain(sceneQuality, 5.0f, 15);
            terrain->ref();
            TerrainMeshSettings s;
            if (simplifier)
                s.mesher = TerrainMeshSettings::Simplifier;
            terrain->setMeshSettings(s);
            // kept is what the finished greedy node still holds after build, measured before unref
            // releases it.
            const long long before = heapInUse;
            terrain->copyGrid(grid, n);
            terrain->build();
            if (!simplifier)
                kept = heapInUse - before;
            terrain->unref();
        });
    }
    std::printf("peak heap per tile build:\n");
    std::printf("  greedy mesher, three levels:           %6.2f MB\n", peakMesh / 1048576.0);
    std::printf("  SoTerrain::build, greedy:              %6.2f MB (the finished node holds "
                "%.2f MB)\n",
                peakNode[0] / 1048576.0, kept / 1048576.0);
    std::printf("  SoTerrain::build, today's simplifier:  %6.2f MB\n", peakNode[1] / 1048576.0);
}

// Median wall time of one frame over a 3 x 2 block of tiles cut from one fractal landscape
// (neighbours share their edge posts), seen from the default window's size with the
// viewer's camera model, at eye height over the southern edge looking north across the
// block, drawn into a GLX window as the viewer draws. Returns -1 without a display.
double frameTime(bool simplifier, int &triangles, double &cpuMs)
{
    const int n = 301;
    auto *root = new SoSeparator;
    root->ref();
    auto *camera = new SoPerspectiveCamera;
    // The camera sits above the block's southern side at z = 7200 and looks north and down across
    // it.
    camera->position.setValue(4500.0f, 900.0f, 7200.0f);
    camera->pointAt(SbVec3f(4500.0f, 100.0f, 1500.0f));
    camera->nearDistance = 10.0f;
    camera->farDistance = 30000.0f;
    camera->heightAngle = SoTerrain::heightAngle;
    root->addChild(camera);
    root->addChild(new SoDirectionalLight);
    float **grid = DEM::allocGrid(n);
    triangles = 0;
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Columns grow westward, x eastward: tile col sits at x = (2 - col) * 3000.
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c)
                    grid[r][c] = fractal::heightAt(r + row * (n - 1), c + col * (n - 1), 2024);
            auto *tile = new SoSeparator;
            auto *place = new SoTranslation;
            // Column 0 is placed at x = 6000 and column 2 at x = 0; row 1 is at z = 3000.
            place->translation.setValue((2 - col) * 3000.0f, 0.0f, row * 3000.0f);
            auto *terrain = new SoTerrain(sceneQuality, 5.0f, 15);
            TerrainMeshSettings s;
            if (simplifier)
                s.mesher = TerrainMeshSettings::Simplifier;
            terrain->setMeshSettings(s);
            // A distance under 5000 picks level 0 and a distance under 7000 picks level 1, as the
            // level loop below counts them.
            terrain->range.set1Value(0, 5000.0f);
            terrain->range.set1Value(1, 7000.0f);
            terrain->copyGrid(grid, n);
            terrain->build();
            tile->addChild(place);
            tile->addChild(terrain);
            root->addChild(tile);
        }
    }
    DEM::freeGrid(grid);
    // A plain GLX window of the default size: frames are drawn as the viewer draws them.
    Display *display = XOpenDisplay(nullptr);
    // Requests a double-buffered RGBA visual with a 16-bit depth buffer. If none is available,
    // nothing is drawn and -1 is returned.
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *visual =
        display ? glXChooseVisual(display, DefaultScreen(display), attributes) : nullptr;
    Window window = 0;
    GLXContext context = nullptr;
    if (visual) {
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual,
                                      AllocNone);
        window = XCreateWindow(display, RootWindow(display, visual->screen), 0, 0, 400, 400, 0,
                               visual->depth, InputOutput, visual->visual, CWColormap, &wa);
        XMapWindow(display, window);
        XSync(display, False);
        // Asks for direct rendering; if no context can be made, the function returns -1.
        context = glXCreateContext(display, visual, nullptr, True);
    }
    double result = -1;
    if (context && glXMakeCurrent(display, window, context)) {
        SoGLRenderAction render(SbViewportRegion(400, 400));
        auto frame = [&] {
            render.apply(root);
            glXSwapBuffers(display, window);
            glFinish();
        };
        // An untimed first frame keeps first-draw setup out of the measurements.
        frame();
        std::vector<double> times;
        // CPU time of the whole process (the software renderer's threads included) is
        // what the frames cost on a loaded machine, where wall time mostly shows the load.
        timespec cpuStart{}, cpuEnd{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
        for (int i = 0; i < 21; ++i) {
            const auto start = std::chrono::steady_clock::now();
            frame();
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
        // The mean CPU per frame: the process CPU time over all 21 frames divided by 21.
        cpuMs = ((cpuEnd.tv_sec - cpuStart.tv_sec) * 1.0e3 +
                 (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1.0e6) /
                21.0;
        std::sort(times.begin(), times.end());
        // The median of 21 samples is index 10.
        result = times[times.size() / 2];
        // The levels drawn: the one each node picks for this camera.
        for (int i = 2; i < root->getNumChildren(); ++i) {
            auto *tile = static_cast<SoSeparator *>(root->getChild(i));
            auto *terrain = static_cast<SoTerrain *>(tile->getChild(1));
            const SbVec3f eye = camera->position.getValue();
            const SbVec3f centre =
                terrain->center.getValue() +
                static_cast<SoTranslation *>(tile->getChild(0))->translation.getValue();
            const float d = (eye - centre).length();
            int level = 0;
            // Worked example: a tile centre 6000 away passes range 0 (5000) but not range 1
            // (7000), so level 1 is counted.
            while (level < terrain->range.getNum() && d >= terrain->range[level])
                ++level;
            auto *mesh = static_cast<SoSeparator *>(terrain->getChild(level));
            triangles +=
                static_cast<SoIndexedFaceSet *>(mesh->getChild(2))->coordIndex.getNum() / 4;
        }
        glXMakeCurrent(display, None, nullptr);
    }
    // Releases everything in reverse order of creation, each step only if that object was made.
    if (context)
        glXDestroyContext(display, context);
    if (window)
        XDestroyWindow(display, window);
    if (visual)
        XFree(visual);
    if (display)
        XCloseDisplay(display);
    root->unref();
    return result;
}

} // namespace

void runMesherBench(const char *realTile)
{
    std::FILE *f = std::fopen(realTile, "rb");
    // Reads at most this many bytes. readTile gets the count actually read, 0 if the file did not
    // open, and returns 0 on success.
    std::vector<unsigned char> body(8 + 2 * 301 * 301 + 1);
    const std::size_t length = f ? std::fread(body.data(), 1, body.size(), f) : 0;
    if (f)
        std::fclose(f);
    DEM real("real");
    if (real.readTile(body.data(), length) == 0)
        benchTile("real tile (USGS 3-arc-second DEM, Jacksboro fault, Tennessee)", real.getData(),
                  real.getSize());
    else
        std::printf("cannot read the real tile %s\n", realTile);

    const int n = 301;
    float **grid = DEM::allocGrid(n);
    fractal::fill(grid, n, 2024);
    benchTile("fractal tile (seed 2024)", grid, n);
    DEM::freeGrid(grid);

    runFrameBench();
}

void runFrameBench()
{
    std::printf("\n=== frame time over a 3 x 2 block of fractal tiles, 400 x 400 window ===\n");
    // Alternates the two meshers twice so each is measured on both sides of the other; the first
    // missing display ends the bench.
    for (bool simplifier : {true, false, true, false}) {
        int triangles = 0;
        double cpuMs = 0.0;
        const double ms = frameTime(simplifier, triangles, cpuMs);
        if (ms < 0) {
            std::printf("  no GLX window (set DISPLAY): not measured\n");
            return;
        }
        std::printf("  %-30s %8.2f ms per frame (median of 21), %7.2f ms CPU per frame (mean), "
                    "%d triangles drawn\n",
                    simplifier ? "today's simplifier:" : "greedy mesher at the defaults:", ms,
                    cpuMs, triangles);
    }
}
