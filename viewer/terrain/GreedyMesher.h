// Error-bounded terrain mesher: greedy insertion of the worst post into a Delaunay mesh.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Starts from the tile's two corner triangles and keeps inserting the post that lies
// farthest (vertically) from the mesh until every post is within the bound, keeping the
// triangulation Delaunay by edge flips. Each triangle knows its own worst post (found by
// scanning the posts it covers), so one insertion only rescans the few triangles it changed.
// The triangles wait in buckets by error: exact between the planned bounds, and within
// 1/8 of a binary order of magnitude (9 %) inside them, so a queue operation costs no more
// than a vector push or pop. Posts go in in rounds: those of every triangle within two
// octaves of the worst error at once, and the triangles they changed are scanned once per
// round, which spares the rescans neighbouring insertions would repeat (about a tenth of
// the work) for a mesh about 1 % larger than strict worst-first insertion.
//
// The posts of the four border lines are chosen apart from the interior: each border line
// is simplified on its own (split at its worst post while that is off by more than the
// bound), so the vertices on an edge depend only on that edge's samples and the bound.
// Two neighbouring tiles that share an edge's samples therefore share its vertices and
// meet without cracks.
//
// refine() may be called again with a smaller bound: the mesh is refined further, so the
// coarse levels of a tile are snapshots taken on the way to the finest one.
class GreedyMesher {
public:
    // Errors at or below this (in sample units) count as none, so that rounding never
    // makes an existing vertex look like a post worth inserting.
    static constexpr double negligibleError = 1.0e-4;

    // `grid` holds n x n samples (rows north to south, columns east to west), is read
    // during refine() and must outlive the mesher. n must be at least 2. `bounds` are the
    // bounds refine() is going to be called with; the smallest is the finest: triangles
    // already within it never enter the queue, which spares most queue work.
    GreedyMesher(const float *const *grid, int n, const std::vector<double> &bounds = {});

    // Inserts posts until no post of the grid lies more than `maxError` (sample units) above
    // or below the mesh; a bound below the finest counts as the finest. A bound not planned
    // at construction costs one re-sorting of the queue. A bound larger than one met before
    // changes nothing.
    void refine(double maxError);

    int getVertexCount() const { return static_cast<int>(vertices.size()); }
    int getTriangleCount() const { return static_cast<int>(corners.size() / 3); }
    // Grid row and column of each vertex, in insertion order.
    std::vector<int> getRows() const;
    std::vector<int> getCols() const;
    // Three vertex indices per triangle, counterclockwise in the (row, column) plane.
    const std::vector<int> &getTriangles() const { return corners; }
    // The largest error of any post against the present mesh; 0 once all are within the
    // finest bound.
    double getWorstError() const;

private:
    // Half-edges are never negative: unsigned remainders need no sign correction.
    // Arithmetic rather than a choice: which way it goes is unforeseeable, and a mispredicted
    // branch costs more than the two operations.
    static int next(int e) { return e + 1 - 3 * (static_cast<unsigned>(e) % 3u == 2u); }
    static int prev(int e) { return e - 1 + 3 * (static_cast<unsigned>(e) % 3u == 0u); }

    int addVertex(int r, int c);
    int newTriangle();
    void setTriangle(int t, int a, int b, int c, int ab, int bc, int ca);
    std::int64_t orient(int a, int b, int r, int c) const;
    bool inCircle(int a, int b, int c, int d) const;

    void computeBorderSignificance();
    void insertBorderPosts(double maxError);
    int locate(int r, int c) const;
    // Inserts post (r, c) of triangle t; with `flush` false the changed triangles are left
    // pending, to be scanned by a later flushPending().
    void insertPost(int t, int r, int c, bool flush = true);
    void splitTriangle(int t, int p);
    void splitEdge(int e, int p);
    void legalize(int t); // t = (a, b, p): tests edge a -> b, flipping on
    void markPending(int t);
    void flushPending();
    void scanTriangle(int t);
    // scanTriangle() for a triangle within an 8 x 8 window of posts, by bit masks of its
    // edges' inner sides; false if the triangle is larger.
    bool scanSmallTriangle(int t);

    int bucketOf(double error) const;
    void queuePush(int t, int key); // key: bucketOf(the triangle's error)
    void queueRemove(int t);
    void planBound(double bound);

    const float *const *grid;
    int n;
    double floor; // errors at or below it are not queued

    // Each vertex's position with its height, together: the hot loops read all three at once.
    struct Vertex {
        int row, col;
        float height;
        int lift; // row^2 + col^2, for the in-circle test
    };
    std::vector<Vertex> vertices;
    std::vector<int> corners; // three vertices per triangle
    std::vector<int> twins;   // the opposite half-edge of each half-edge, -1 on the border

    // Each triangle's worst post and its place in the queue, together: the scan writes them
    // and the queue reads them at once.
    struct TriangleState {
        double error = 0.0;  // of the candidate; no meaning without one
        int candidate = -1;  // worst post (r * n + c), -1 if none
        int bucketSlot = -1; // place in its bucket
    };
    std::vector<TriangleState> state;
    std::vector<int> bucketKey;  // bucket of each triangle, -1 if not queued
    std::vector<char> isPending; // in `pending`
    // Queue: bucket (band, step) = band * stepsPerBand + step, where the band counts the
    // planned bounds below the error and the step its eighths of an octave above the floor.
    static constexpr int stepsPerBand = 8 * 64;
    static constexpr int roundBuckets = 2 * 8; // two octaves of error per round
    std::vector<double> planned;               // the planned bounds, ascending
    std::vector<std::vector<int>> buckets;     // triangles by bucket
    int topBucket = -1;                        // no bucket above it holds a triangle

    // Lowest and highest sample of each block of blockSide x blockSide posts, for bounding
    // the error over a block when scanning triangles of at least largeTriangle posts.
    static constexpr int blockSide = 16;
    static constexpr int largeTriangle = 4 * blockSide * blockSide;
    int blocksPerSide = 0;
    std::vector<double> blockLow, blockHigh;
    std::vector<std::pair<double, int>> blockOrder; // bound and block, for one scan
    std::vector<double> inverses; // 1 / k for k = 1 .. n - 1 (0 for 0): slopes without division
    std::vector<int> pending;     // triangles changed since the last scan
    std::vector<int> flipStack;
    // The samples row after row (post r * n + c at [r * n + c]), and the offsets of the
    // posts of an 8 x 8 window from its first.
    const float *samples = nullptr;
    std::vector<float> ownSamples;
    int windowOffset[8 * 8];
    std::vector<int> batch; // the triangles whose posts go in in the present round

    // Border posts: the bound below which each is needed, and whether it is a vertex yet.
    std::vector<float> borderNeed;  // 4 lines x n posts: north, south, east, west
    std::vector<char> borderPlaced; // likewise
    int walkStart = 0;
};
