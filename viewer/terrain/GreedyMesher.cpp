// Greedy insertion with an incremental Delaunay triangulation on the grid's integer positions.
#include "viewer/terrain/GreedyMesher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Position of post k of border line `line` (north, south, east, west).
void borderPost(int line, int k, int n, int &r, int &c)
{
    switch (line) {
    case 0:
        r = 0, c = k;
        break;
    case 1:
        r = n - 1, c = k;
        break;
    case 2:
        r = k, c = 0;
        break;
    default:
        r = k, c = n - 1;
        break;
    }
}

// Triangles whose corners fit in a window of 8 x 8 posts are scanned by bit masks, one bit
// per post of the window: the posts a triangle covers (edges included) are those on the
// inner side of all three of its edges, and the posts on the inner side of an edge depend
// only on its two ends' places in the window, so they are looked up. Most triangles of a
// fine mesh are such, and three lookups spare sorting corners, tracing edges and a loop
// per row.
constexpr int smallSide = 8;
constexpr int smallPosts = smallSide * smallSide;

struct HalfPlaneTable {
    // Posts q of the window with orient(a, b, q) >= 0, by a * smallPosts + b.
    std::uint64_t inner[smallPosts * smallPosts];
    double rowOf[smallPosts], colOf[smallPosts];
};

const HalfPlaneTable &halfPlaneTable()
{
    static const HalfPlaneTable *const table = [] {
        auto *t = new HalfPlaneTable;
        for (int k = 0; k < smallPosts; ++k) {
            t->rowOf[k] = k / smallSide;
            t->colOf[k] = k % smallSide;
        }
        for (int a = 0; a < smallPosts; ++a)
            for (int b = 0; b < smallPosts; ++b) {
                const int ar = a / smallSide, ac = a % smallSide;
                const int br = b / smallSide, bc = b % smallSide;
                std::uint64_t mask = 0;
                for (int k = 0; k < smallPosts; ++k) {
                    const int qr = k / smallSide, qc = k % smallSide;
                    if ((br - ar) * (qc - ac) - (bc - ac) * (qr - ar) >= 0)
                        mask |= std::uint64_t(1) << k;
                }
                t->inner[a * smallPosts + b] = mask;
            }
        return t;
    }();
    return *table;
}

// The slopes per row and per column of the plane through three posts, from the second and
// third posts' offsets (rows, columns) and heights relative to the first; det =
// e1r * e2c - e1c * e2r must not be 0.
void planeSlopes(int e1r, int e1c, int e2r, int e2c, double dh1, double dh2, double det,
                 double &dzdr, double &dzdc)
{
    const double inverseDet = 1.0 / det; // one division, not two
    dzdr = (dh1 * e2c - e1c * dh2) * inverseDet;
    dzdc = (e1r * dh2 - dh1 * e2r) * inverseDet;
}

} // namespace

GreedyMesher::GreedyMesher(const float *const *g, int side, const std::vector<double> &bounds)
    : grid(g), n(side), floor(negligibleError)
{
    for (double b : bounds)
        if (b > floor)
            planned.push_back(b);
    if (!planned.empty())
        floor = *std::min_element(planned.begin(), planned.end());
    planned.push_back(floor);
    std::sort(planned.begin(), planned.end());
    planned.erase(std::unique(planned.begin(), planned.end()), planned.end());
    buckets.resize((planned.size() + 1) * stepsPerBand);
    blocksPerSide = (n + blockSide - 1) / blockSide;
    blockLow.assign(static_cast<std::size_t>(blocksPerSide * blocksPerSide), 1.0e300);
    blockHigh.assign(static_cast<std::size_t>(blocksPerSide * blocksPerSide), -1.0e300);
    // Block by block and row by row: a row's run within a block is a plain loop the
    // compiler turns into vector minima and maxima.
    for (int bi = 0; bi < blocksPerSide; ++bi) {
        for (int bj = 0; bj < blocksPerSide; ++bj) {
            float low = grid[bi * blockSide][bj * blockSide], high = low;
            const int c0 = bj * blockSide, c1 = std::min(n, c0 + blockSide);
            for (int r = bi * blockSide; r < std::min(n, (bi + 1) * blockSide); ++r) {
                const float *row = grid[r];
                for (int c = c0; c < c1; ++c) {
                    low = row[c] < low ? row[c] : low;
                    high = row[c] > high ? row[c] : high;
                }
            }
            const std::size_t b = static_cast<std::size_t>(bi * blocksPerSide + bj);
            blockLow[b] = low;
            blockHigh[b] = high;
        }
    }
    flipStack.resize(64);
    // Small triangles read posts by their offset from the window's first post, which needs
    // the rows back to back: the grid's own block when they are, else a copy.
    bool contiguous = true;
    for (int r = 1; r < n && contiguous; ++r)
        contiguous = grid[r] == grid[0] + static_cast<std::ptrdiff_t>(r) * n;
    if (contiguous) {
        samples = grid[0];
    } else {
        ownSamples.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r)
            std::copy(grid[r], grid[r] + n,
                      ownSamples.begin() + static_cast<std::ptrdiff_t>(r) * n);
        samples = ownSamples.data();
    }
    for (int k = 0; k < smallPosts; ++k)
        windowOffset[k] = (k / smallSide) * n + k % smallSide;
    inverses.assign(static_cast<std::size_t>(n), 0.0);
    for (int k = 1; k < n; ++k)
        inverses[static_cast<std::size_t>(k)] = 1.0 / k;

    // A mesh of V vertices has at most 2V triangles; most tiles stay far below all posts.
    const std::size_t expected =
        static_cast<std::size_t>(side) * static_cast<std::size_t>(side) / 4;
    corners.reserve(6 * expected);
    twins.reserve(6 * expected);
    vertices.reserve(expected);
    state.reserve(2 * expected);
    bucketKey.reserve(2 * expected);
    isPending.reserve(2 * expected);
    // Corners first: north-east, north-west, south-west, south-east.
    const int ne = addVertex(0, 0);
    const int nw = addVertex(0, n - 1);
    const int sw = addVertex(n - 1, n - 1);
    const int se = addVertex(n - 1, 0);
    const int t0 = newTriangle();
    const int t1 = newTriangle();
    setTriangle(t0, ne, sw, nw, -1, -1, -1);
    setTriangle(t1, ne, se, sw, -1, -1, 3 * t0);
    computeBorderSignificance();
    for (int line = 0; line < 4; ++line) {
        borderPlaced[static_cast<std::size_t>(line * n)] = 1;
        borderPlaced[static_cast<std::size_t>(line * n + n - 1)] = 1;
    }
    markPending(t0);
    markPending(t1);
    flushPending();
}

int GreedyMesher::addVertex(int r, int c)
{
    vertices.push_back({r, c, grid[r][c], r * r + c * c});
    return static_cast<int>(vertices.size()) - 1;
}

std::vector<int> GreedyMesher::getRows() const
{
    std::vector<int> rows(vertices.size());
    for (std::size_t v = 0; v < vertices.size(); ++v)
        rows[v] = vertices[v].row;
    return rows;
}

std::vector<int> GreedyMesher::getCols() const
{
    std::vector<int> cols(vertices.size());
    for (std::size_t v = 0; v < vertices.size(); ++v)
        cols[v] = vertices[v].col;
    return cols;
}

int GreedyMesher::newTriangle()
{
    const int t = getTriangleCount();
    // One push per element: resize() with a value is an out-of-line call, and this runs for
    // every triangle.
    for (int i = 0; i < 3; ++i) {
        corners.push_back(-1);
        twins.push_back(-1);
    }
    state.push_back(TriangleState());
    bucketKey.push_back(-1);
    isPending.push_back(0);
    return t;
}

void GreedyMesher::setTriangle(int t, int a, int b, int c, int ab, int bc, int ca)
{
    const int e = 3 * t;
    corners[static_cast<std::size_t>(e)] = a;
    corners[static_cast<std::size_t>(e + 1)] = b;
    corners[static_cast<std::size_t>(e + 2)] = c;
    const int links[3] = {ab, bc, ca};
    for (int i = 0; i < 3; ++i) {
        twins[static_cast<std::size_t>(e + i)] = links[i];
        if (links[i] >= 0)
            twins[static_cast<std::size_t>(links[i])] = e + i;
    }
}

std::int64_t GreedyMesher::orient(int a, int b, int r, int c) const
{
    const std::int64_t ar = vertices[static_cast<std::size_t>(a)].row;
    const std::int64_t ac = vertices[static_cast<std::size_t>(a)].col;
    const std::int64_t br = vertices[static_cast<std::size_t>(b)].row;
    const std::int64_t bc = vertices[static_cast<std::size_t>(b)].col;
    return (br - ar) * (c - ac) - (bc - ac) * (r - ar);
}

inline bool GreedyMesher::inCircle(int a, int b, int c, int d) const
{
    // Exact on grid positions: the terms stay far below 2^63 for any accepted grid side.
    // The differences of the lifted coordinates stand in for the squared distances from d;
    // the two differ by multiples of the other two columns, which leaves the determinant.
    const Vertex &vd = vertices[static_cast<std::size_t>(d)];
    const Vertex &va = vertices[static_cast<std::size_t>(a)];
    const Vertex &vb = vertices[static_cast<std::size_t>(b)];
    const Vertex &vc = vertices[static_cast<std::size_t>(c)];
    const std::int64_t ar = va.row - vd.row, ac = va.col - vd.col, al = va.lift - vd.lift;
    const std::int64_t br = vb.row - vd.row, bc = vb.col - vd.col, bl = vb.lift - vd.lift;
    const std::int64_t cr = vc.row - vd.row, cc = vc.col - vd.col, cl = vc.lift - vd.lift;
    const std::int64_t det =
        ar * (bc * cl - bl * cc) - ac * (br * cl - bl * cr) + al * (br * cc - bc * cr);
    return det > 0;
}

void GreedyMesher::computeBorderSignificance()
{
    // Each line is split at its worst post, recursively; a post is needed for every bound
    // below both its own error and the need of the post whose split made its segment, so
    // the border of a finer bound always contains the border of a coarser one. Ties go to
    // the first post in increasing row or column, which both neighbours of an edge share.
    borderNeed.assign(static_cast<std::size_t>(4 * n), 0.0f);
    borderPlaced.assign(static_cast<std::size_t>(4 * n), 0);
    struct Segment {
        int from, to;
        float need;
    };
    std::vector<Segment> stack;
    for (int line = 0; line < 4; ++line) {
        auto height = [this, line](int k) {
            int r, c;
            borderPost(line, k, n, r, c);
            return static_cast<double>(grid[r][c]);
        };
        stack.push_back({0, n - 1, std::numeric_limits<float>::max()});
        while (!stack.empty()) {
            const Segment s = stack.back();
            stack.pop_back();
            if (s.to - s.from < 2)
                continue;
            const double h0 = height(s.from), h1 = height(s.to);
            const double slope = (h1 - h0) / (s.to - s.from);
            double worst = 0.0;
            int at = -1;
            for (int k = s.from + 1; k < s.to; ++k) {
                const double e = std::fabs(h0 + slope * (k - s.from) - height(k));
                if (e > worst) {
                    worst = e;
                    at = k;
                }
            }
            if (at < 0 || worst <= floor)
                continue;
            const float need = std::min(s.need, static_cast<float>(worst));
            borderNeed[static_cast<std::size_t>(line * n + at)] = need;
            stack.push_back({s.from, at, need});
            stack.push_back({at, s.to, need});
        }
    }
}

void GreedyMesher::insertBorderPosts(double maxError)
{
    for (int line = 0; line < 4; ++line) {
        for (int k = 1; k + 1 < n; ++k) {
            const std::size_t i = static_cast<std::size_t>(line * n + k);
            if (borderPlaced[i] || !(borderNeed[i] > maxError))
                continue;
            borderPlaced[i] = 1;
            int r, c;
            borderPost(line, k, n, r, c);
            // All of a level's border posts go in before the changed triangles are scanned;
            // the next post along the line is found from the triangle just split.
            const int t = locate(r, c);
            insertPost(t, r, c, false);
            walkStart = t;
        }
    }
    flushPending();
}

int GreedyMesher::locate(int r, int c) const
{
    // A visibility walk, which always ends on a Delaunay triangulation; the scan behind it
    // only guards against a walk that does not.
    int t = walkStart;
    const int limit = 4 * getTriangleCount() + 16;
    for (int steps = 0; steps < limit; ++steps) {
        int across = -1;
        for (int i = 0; i < 3 && across < 0; ++i) {
            const int e = 3 * t + i;
            if (orient(corners[static_cast<std::size_t>(e)],
                       corners[static_cast<std::size_t>(next(e))], r, c) < 0)
                across = twins[static_cast<std::size_t>(e)];
        }
        if (across < 0)
            return t;
        t = across / 3;
    }
    for (t = 0; t < getTriangleCount(); ++t) {
        bool inside = true;
        for (int i = 0; i < 3 && inside; ++i) {
            const int e = 3 * t + i;
            inside = orient(corners[static_cast<std::size_t>(e)],
                            corners[static_cast<std::size_t>(next(e))], r, c) >= 0;
        }
        if (inside)
            return t;
    }
    return 0;
}

void GreedyMesher::insertPost(int t, int r, int c, bool flush)
{
    const int p = addVertex(r, c);
    for (int i = 0; i < 3; ++i) {
        const int e = 3 * t + i;
        if (orient(corners[static_cast<std::size_t>(e)], corners[static_cast<std::size_t>(next(e))],
                   r, c) == 0) {
            splitEdge(e, p);
            if (flush)
                flushPending();
            return;
        }
    }
    splitTriangle(t, p);
    if (flush)
        flushPending();
}

void GreedyMesher::splitTriangle(int t, int p)
{
    const std::size_t e = static_cast<std::size_t>(3 * t);
    const int a = corners[e], b = corners[e + 1], c = corners[e + 2];
    const int ab = twins[e], bc = twins[e + 1], ca = twins[e + 2];
    const int t1 = newTriangle();
    const int t2 = newTriangle();
    setTriangle(t, a, b, p, ab, 3 * t1 + 2, 3 * t2 + 1);
    setTriangle(t1, b, c, p, bc, 3 * t2 + 2, 3 * t + 1);
    setTriangle(t2, c, a, p, ca, 3 * t + 2, 3 * t1 + 1);
    markPending(t);
    markPending(t1);
    markPending(t2);
    legalize(t);
    legalize(t1);
    legalize(t2);
}

void GreedyMesher::splitEdge(int e, int p)
{
    // Triangle t = (a, b, c) with p on its edge a -> b; across it, if any, u = (b, a, d).
    // Each new triangle has p last, so that the edge facing p comes first.
    const int t = e / 3;
    const int a = corners[static_cast<std::size_t>(e)];
    const int b = corners[static_cast<std::size_t>(next(e))];
    const int c = corners[static_cast<std::size_t>(prev(e))];
    const int bc = twins[static_cast<std::size_t>(next(e))];
    const int ca = twins[static_cast<std::size_t>(prev(e))];
    const int f = twins[static_cast<std::size_t>(e)];
    const int t1 = newTriangle();
    if (f < 0) {
        setTriangle(t, c, a, p, ca, -1, 3 * t1 + 1);
        setTriangle(t1, b, c, p, bc, 3 * t + 2, -1);
        markPending(t);
        markPending(t1);
        legalize(t);
        legalize(t1);
        return;
    }
    const int u = f / 3;
    const int d = corners[static_cast<std::size_t>(prev(f))];
    const int ad = twins[static_cast<std::size_t>(next(f))];
    const int db = twins[static_cast<std::size_t>(prev(f))];
    const int u1 = newTriangle();
    setTriangle(t, c, a, p, ca, 3 * u1 + 2, 3 * t1 + 1);
    setTriangle(t1, b, c, p, bc, 3 * t + 2, 3 * u + 1);
    setTriangle(u, d, b, p, db, 3 * t1 + 2, 3 * u1 + 1);
    setTriangle(u1, a, d, p, ad, 3 * u + 2, 3 * t + 1);
    markPending(t);
    markPending(t1);
    markPending(u);
    markPending(u1);
    legalize(t);
    legalize(t1);
    legalize(u);
    legalize(u1);
}

void GreedyMesher::legalize(int start)
{
    // Every triangle on the stack is (a, b, p) with the new point p last: its first edge
    // a -> b is the one to test against the triangle across it. A flip keeps p last in both
    // new triangles. The stack is indexed by hand: each flip adds at most one entry net,
    // and its growth is checked once per flip.
    int *stack = flipStack.data();
    int top = 0;
    stack[top++] = start;
    while (top > 0) {
        const int t = stack[--top];
        const std::size_t e = static_cast<std::size_t>(3 * t);
        const int f = twins[e];
        if (f < 0)
            continue;
        const int u = f / 3;
        const int a = corners[e], b = corners[e + 1], p = corners[e + 2];
        const int d = corners[static_cast<std::size_t>(prev(f))];
        if (!inCircle(a, b, p, d))
            continue;
        const int bp = twins[e + 1], pa = twins[e + 2];
        const int ad = twins[static_cast<std::size_t>(next(f))];
        const int db = twins[static_cast<std::size_t>(prev(f))];
        // The quadrilateral a, d, b, p takes the diagonal p - d instead of a - b.
        setTriangle(t, a, d, p, ad, 3 * u + 2, pa);
        setTriangle(u, d, b, p, db, bp, 3 * t + 1);
        markPending(t);
        markPending(u);
        if (top + 2 > static_cast<int>(flipStack.size())) {
            flipStack.resize(2 * flipStack.size());
            stack = flipStack.data();
        }
        stack[top++] = t;
        stack[top++] = u;
    }
}

void GreedyMesher::markPending(int t)
{
    if (!isPending[static_cast<std::size_t>(t)]) {
        isPending[static_cast<std::size_t>(t)] = 1;
        pending.push_back(t);
    }
}

void GreedyMesher::flushPending()
{
    for (int t : pending) {
        isPending[static_cast<std::size_t>(t)] = 0;
        scanTriangle(t);
        const int key = state[static_cast<std::size_t>(t)].candidate < 0
                            ? -1
                            : bucketOf(state[static_cast<std::size_t>(t)].error);
        if (key != bucketKey[static_cast<std::size_t>(t)]) {
            queueRemove(t);
            if (key >= 0)
                queuePush(t, key);
        }
        walkStart = t;
    }
    pending.clear();
}

void GreedyMesher::scanTriangle(int t)
{
    // Visits the interior posts the triangle covers, row by row; border posts are left to
    // the border lines. A row's span runs between the long edge (top to bottom vertex) and
    // one of the two short ones. The edges' columns are computed in floating point and
    // widened by a hair: a post off an edge lies at least 1 / (2 * longest edge) columns
    // away from it, far more than the rounding, so no post on an edge is ever missed and
    // none outside is taken. Triangles cover about 30 posts over 8 rows, so the work per
    // row matters as much as the work per post: the edges' columns and the plane's height
    // at the row start advance by one addition per row.
    const std::size_t e = static_cast<std::size_t>(3 * t);
    if (scanSmallTriangle(t))
        return;
    int v[3] = {corners[e], corners[e + 1], corners[e + 2]};
    // Sort the corners by row: top, middle, bottom.
    auto row = [this](int vertex) { return vertices[static_cast<std::size_t>(vertex)].row; };
    if (row(v[1]) < row(v[0]))
        std::swap(v[0], v[1]);
    if (row(v[2]) < row(v[1]))
        std::swap(v[1], v[2]);
    if (row(v[1]) < row(v[0]))
        std::swap(v[0], v[1]);
    int ir[3], ic[3];
    double vh[3];
    for (int i = 0; i < 3; ++i) {
        const Vertex &corner = vertices[static_cast<std::size_t>(v[i])];
        ir[i] = corner.row;
        ic[i] = corner.col;
        vh[i] = corner.height;
    }
    const int e1r = ir[1] - ir[0], e1c = ic[1] - ic[0];
    const int e2r = ir[2] - ir[0], e2c = ic[2] - ic[0];
    const std::int64_t idet =
        static_cast<std::int64_t>(e1r) * e2c - static_cast<std::int64_t>(e1c) * e2r;
    state[static_cast<std::size_t>(t)].candidate = -1;
    state[static_cast<std::size_t>(t)].error = 0.0;
    // A triangle of the least area a grid allows (twice its area is 1) holds no post but
    // its corners; on a fine level most triangles are such.
    if (idet >= -1 && idet <= 1)
        return;
    const double det = static_cast<double>(idet);
    double dzdr, dzdc;
    planeSlopes(e1r, e1c, e2r, e2c, vh[1] - vh[0], vh[2] - vh[0], det, dzdr, dzdc);
    // The plane's height at row r, column 0.
    const double z00 = vh[0] - dzdr * ir[0] - dzdc * ic[0];

    // Columns per row along the long edge and the two short ones (unused when horizontal).
    auto inverse = [this](int rows) { return inverses[static_cast<std::size_t>(rows)]; };
    const double longSlope = e2c * inverse(e2r);
    const double upperSlope = e1c * inverse(e1r);
    const double lowerSlope = (ic[2] - ic[1]) * inverse(ir[2] - ir[1]);
    const double hair = 1.0e-7;
    // Which edges bound a row on the left is the same for the whole triangle: the short
    // ones when the middle corner lies left of the long edge, that is when det > 0.
    const bool shortOnLeft = det > 0.0;
    // Columns are never negative, so truncation is floor, and an offset by a whole number
    // far above any column turns truncation into ceiling.
    const double ceilingOffset = 1 << 24;
    const int ceilingBase = 1 << 24;

    // The top corner's row holds no other post of the triangle unless the middle corner
    // shares it, and likewise the bottom corner's row: skipping them spares two of the three
    // or four rows of the smallest triangles.
    const int rowFrom = std::max(1, ir[1] > ir[0] ? ir[0] + 1 : ir[0]);
    const int rowTo = std::min(n - 2, ir[2] > ir[1] ? ir[2] - 1 : ir[2]);
    double worst = floor;
    int best = -1;
    // The posts of rows rFrom..rTo inside the triangle and in columns cLo..cHi; the rows of
    // one half share their two edges: rows above the middle corner the upper short edge,
    // rows from it down the lower one.
    auto scanHalf = [&](int rFrom, int rTo, int cLo, int cHi, int shortCol, int shortRow,
                        double shortSlope, double &w, int &at) {
        if (rFrom > rTo)
            return;
        // Edge columns shifted by the hair, at row rFrom, and their steps per row.
        const double a = ic[0] + (rFrom - ir[0]) * longSlope;
        const double b = shortCol + (rFrom - shortRow) * shortSlope;
        double left = (shortOnLeft ? b : a) - hair, right = (shortOnLeft ? a : b) + hair;
        const double leftStep = shortOnLeft ? shortSlope : longSlope;
        const double rightStep = shortOnLeft ? longSlope : shortSlope;
        double zRow = z00 + dzdr * rFrom;
        for (int r = rFrom; r <= rTo; ++r, left += leftStep, right += rightStep, zRow += dzdr) {
            const int cFrom = std::max(cLo, ceilingBase - static_cast<int>(ceilingOffset - left));
            const int cTo = std::min(cHi, static_cast<int>(right));
            const float *rowSamples = samples + static_cast<std::ptrdiff_t>(r) * n;
            double z = zRow + dzdc * cFrom;
            for (int c = cFrom; c <= cTo; ++c, z += dzdc) {
                const double err = std::fabs(z - static_cast<double>(rowSamples[c]));
                if (err > w) {
                    w = err;
                    at = r * n + c;
                }
            }
        }
    };
    auto scanRows = [&](int rFrom, int rTo, int cLo, int cHi) {
        // Locals, so that the running maximum stays in registers.
        double w = worst;
        int at = best;
        scanHalf(rFrom, std::min(rTo, ir[1] - 1), cLo, cHi, ic[0], ir[0], upperSlope, w, at);
        scanHalf(std::max(rFrom, ir[1]), rTo, cLo, cHi, ic[1], ir[1], lowerSlope, w, at);
        worst = w;
        best = at;
    };

    const int colFrom = std::max(1, std::min({ic[0], ic[1], ic[2]}));
    const int colTo = std::min(n - 2, std::max({ic[0], ic[1], ic[2]}));
    if ((rowTo - rowFrom + 1) * (colTo - colFrom + 1) < largeTriangle) {
        scanRows(rowFrom, rowTo, 1, n - 2);
    } else {
        // Branch and bound over blocks: no post of a block can be off the plane by more than
        // the plane's range over the block's corners against the block's lowest and highest
        // sample, so blocks are visited from the largest such bound down, and the scan ends
        // once no block can beat the worst post found.
        const std::int64_t tr[3] = {vertices[static_cast<std::size_t>(corners[e])].row,
                                    vertices[static_cast<std::size_t>(corners[e + 1])].row,
                                    vertices[static_cast<std::size_t>(corners[e + 2])].row};
        const std::int64_t tc[3] = {vertices[static_cast<std::size_t>(corners[e])].col,
                                    vertices[static_cast<std::size_t>(corners[e + 1])].col,
                                    vertices[static_cast<std::size_t>(corners[e + 2])].col};
        blockOrder.clear();
        for (int bi = rowFrom / blockSide; bi <= rowTo / blockSide; ++bi) {
            for (int bj = colFrom / blockSide; bj <= colTo / blockSide; ++bj) {
                const int r0 = bi * blockSide, r1 = std::min(n - 1, r0 + blockSide - 1);
                const int c0 = bj * blockSide, c1 = std::min(n - 1, c0 + blockSide - 1);
                const int qr[4] = {r0, r0, r1, r1}, qc[4] = {c0, c1, c0, c1};
                bool outside = false;
                for (int i = 0; i < 3 && !outside; ++i) {
                    const int j = (i + 1) % 3;
                    outside = true;
                    for (int k = 0; k < 4 && outside; ++k)
                        outside =
                            (tr[j] - tr[i]) * (qc[k] - tc[i]) - (tc[j] - tc[i]) * (qr[k] - tr[i]) <
                            0;
                }
                if (outside)
                    continue;
                double low = 1.0e300, high = -1.0e300;
                for (int k = 0; k < 4; ++k) {
                    const double z = z00 + dzdr * qr[k] + dzdc * qc[k];
                    low = std::min(low, z);
                    high = std::max(high, z);
                }
                const std::size_t b = static_cast<std::size_t>(bi * blocksPerSide + bj);
                const double bound = std::max(high - blockLow[b], blockHigh[b] - low);
                blockOrder.emplace_back(bound, static_cast<int>(b));
            }
        }
        std::sort(blockOrder.begin(), blockOrder.end(),
                  [](const std::pair<double, int> &x, const std::pair<double, int> &y) {
                      return x.first > y.first || (x.first == y.first && x.second < y.second);
                  });
        for (const auto &block : blockOrder) {
            if (block.first <= worst)
                break;
            const int bi = block.second / blocksPerSide, bj = block.second % blocksPerSide;
            scanRows(std::max(rowFrom, bi * blockSide),
                     std::min(rowTo, bi * blockSide + blockSide - 1), std::max(1, bj * blockSide),
                     std::min(n - 2, bj * blockSide + blockSide - 1));
        }
    }
    state[static_cast<std::size_t>(t)].candidate = best;
    state[static_cast<std::size_t>(t)].error = worst; // the floor when no post is off by more
}

bool GreedyMesher::scanSmallTriangle(int t)
{
    const std::size_t e = static_cast<std::size_t>(3 * t);
    const Vertex &a = vertices[static_cast<std::size_t>(corners[e])];
    const Vertex &b = vertices[static_cast<std::size_t>(corners[e + 1])];
    const Vertex &c = vertices[static_cast<std::size_t>(corners[e + 2])];
    const int r0 = std::min({a.row, b.row, c.row}), c0 = std::min({a.col, b.col, c.col});
    if (std::max({a.row, b.row, c.row}) - r0 >= smallSide ||
        std::max({a.col, b.col, c.col}) - c0 >= smallSide)
        return false;
    const HalfPlaneTable &table = halfPlaneTable();
    auto at = [&](const Vertex &v) { return (v.row - r0) * smallSide + (v.col - c0); };
    const int pa = at(a), pb = at(b), pc = at(c);
    std::uint64_t covered = table.inner[pa * smallPosts + pb] & table.inner[pb * smallPosts + pc] &
                            table.inner[pc * smallPosts + pa];
    covered &= ~((std::uint64_t(1) << pa) | (std::uint64_t(1) << pb) | (std::uint64_t(1) << pc));
    // Border posts are left to the border lines.
    if (r0 == 0 || c0 == 0 || r0 + smallSide > n - 1 || c0 + smallSide > n - 1)
        for (int i = 0; i < smallSide; ++i) {
            if (r0 + i < 1 || r0 + i > n - 2)
                covered &= ~(std::uint64_t(0xff) << (smallSide * i));
            if (c0 + i < 1 || c0 + i > n - 2)
                covered &= ~(std::uint64_t(0x0101010101010101) << i);
        }
    TriangleState &s = state[static_cast<std::size_t>(t)];
    s.candidate = -1;
    s.error = 0.0;
    if (!covered)
        return true;
    // The plane through the corners, from the window's first post.
    const int e1r = b.row - a.row, e1c = b.col - a.col;
    const int e2r = c.row - a.row, e2c = c.col - a.col;
    double dzdr, dzdc;
    planeSlopes(e1r, e1c, e2r, e2c, static_cast<double>(b.height) - a.height,
                static_cast<double>(c.height) - a.height,
                static_cast<double>(e1r * e2c - e1c * e2r), dzdr, dzdc);
    const double z0 = a.height + dzdr * (r0 - a.row) + dzdc * (c0 - a.col);
    double worst = floor;
    int best = -1;
    const int first = r0 * n + c0;
    do {
        const int k = __builtin_ctzll(covered);
        covered &= covered - 1;
        const int post = first + windowOffset[k];
        const double err = std::fabs(z0 + dzdr * table.rowOf[k] + dzdc * table.colOf[k] -
                                     static_cast<double>(samples[post]));
        best = err > worst ? post : best;
        worst = std::max(worst, err);
    } while (covered);
    s.candidate = best;
    s.error = worst; // the floor when no post is off by more
    return true;
}

void GreedyMesher::refine(double maxError)
{
    if (!(maxError >= floor))
        maxError = floor;
    if (!std::binary_search(planned.begin(), planned.end(), maxError))
        planBound(maxError);
    insertBorderPosts(maxError);
    // Every triangle in a band above the bound's own holds a post off by more than it.
    const int band = static_cast<int>(std::lower_bound(planned.begin(), planned.end(), maxError) -
                                      planned.begin()) +
                     1;
    const int limit = band * stepsPerBand;
    for (;;) {
        while (topBucket >= 0 && buckets[static_cast<std::size_t>(topBucket)].empty())
            --topBucket;
        if (topBucket < limit)
            break;
        // One round: the worst post of every triangle within a factor 4 of the worst error
        // goes in, and the triangles the round changed are scanned once at its end. Posts
        // inserted side by side share their rescans; a triangle changed earlier in the
        // round no longer holds the post it named and waits for the next round.
        batch.clear();
        for (int k = topBucket; k > topBucket - roundBuckets && k >= limit; --k)
            batch.insert(batch.end(), buckets[static_cast<std::size_t>(k)].begin(),
                         buckets[static_cast<std::size_t>(k)].end());
        for (int t : batch) {
            if (isPending[static_cast<std::size_t>(t)])
                continue;
            const int post = state[static_cast<std::size_t>(t)].candidate;
            insertPost(t, post / n, post % n, false);
        }
        flushPending();
    }
}

double GreedyMesher::getWorstError() const
{
    double worst = 0.0;
    int top = topBucket;
    while (top >= 0 && buckets[static_cast<std::size_t>(top)].empty())
        --top;
    if (top >= 0)
        for (int t : buckets[static_cast<std::size_t>(top)])
            worst = std::max(worst, state[static_cast<std::size_t>(t)].error);
    for (int line = 0; line < 4; ++line) {
        for (int k = 1; k + 1 < n; ++k) {
            const std::size_t i = static_cast<std::size_t>(line * n + k);
            if (!borderPlaced[i])
                worst = std::max(worst, static_cast<double>(borderNeed[i]));
        }
    }
    return worst;
}

int GreedyMesher::bucketOf(double error) const
{
    // The bits of a positive double grow with its value: the exponent and the top three
    // bits of the mantissa give eighths of an octave.
    // The planned bounds are few: counting those below beats a binary search.
    int band = 0;
    for (double bound : planned)
        band += bound < error;
    std::uint64_t e, f;
    std::memcpy(&e, &error, sizeof e);
    std::memcpy(&f, &floor, sizeof f);
    const long long step = static_cast<long long>(e >> 49) - static_cast<long long>(f >> 49);
    return band * stepsPerBand +
           static_cast<int>(std::min<long long>(std::max<long long>(step, 0), stepsPerBand - 1));
}

void GreedyMesher::queuePush(int t, int key)
{
    std::vector<int> &bucket = buckets[static_cast<std::size_t>(key)];
    bucketKey[static_cast<std::size_t>(t)] = key;
    state[static_cast<std::size_t>(t)].bucketSlot = static_cast<int>(bucket.size());
    bucket.push_back(t);
    topBucket = std::max(topBucket, key);
}

void GreedyMesher::queueRemove(int t)
{
    const int key = bucketKey[static_cast<std::size_t>(t)];
    if (key < 0)
        return;
    std::vector<int> &bucket = buckets[static_cast<std::size_t>(key)];
    const int slot = state[static_cast<std::size_t>(t)].bucketSlot;
    const int last = bucket.back();
    bucket[static_cast<std::size_t>(slot)] = last;
    state[static_cast<std::size_t>(last)].bucketSlot = slot;
    bucket.pop_back();
    bucketKey[static_cast<std::size_t>(t)] = -1;
    state[static_cast<std::size_t>(t)].bucketSlot = -1;
}

void GreedyMesher::planBound(double bound)
{
    planned.insert(std::upper_bound(planned.begin(), planned.end(), bound), bound);
    std::vector<int> queued;
    for (const std::vector<int> &bucket : buckets)
        queued.insert(queued.end(), bucket.begin(), bucket.end());
    buckets.assign((planned.size() + 1) * stepsPerBand, std::vector<int>());
    topBucket = -1;
    for (int t : queued)
        queuePush(t, bucketOf(state[static_cast<std::size_t>(t)].error));
}
