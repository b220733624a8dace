// Marching cubes: case tables, classification, shared vertices, normals and strip building.
#include "viewer/weather/MarchingCubes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <set>

// Block n-3 holds, for each start vertex s, the order s, s+1, s-1, s+2, s-2, ... (mod n).
const int NTAB[86] = {
    0, 1, 2, 1, 2, 0, 2, 0, 1, 0, 1, 3, 2, 1, 2, 0, 3, 2, 3, 1, 0, 3, 0, 2, 1, 0, 1, 4, 2,
    3, 1, 2, 0, 3, 4, 2, 3, 1, 4, 0, 3, 4, 2, 0, 1, 4, 0, 3, 1, 2, 0, 1, 5, 2, 4, 3, 1, 2,
    0, 3, 5, 4, 2, 3, 1, 4, 0, 5, 3, 4, 2, 5, 1, 0, 4, 5, 3, 0, 2, 1, 5, 0, 4, 1, 3, 2,
};
// The same with the turn reversed: s, s-1, s+1, s-2, s+2, ...
const int ITAB[86] = {
    0, 2, 1, 1, 0, 2, 2, 1, 0, 0, 3, 1, 2, 1, 0, 2, 3, 2, 1, 3, 0, 3, 2, 0, 1, 0, 4, 1, 3,
    2, 1, 0, 2, 4, 3, 2, 1, 3, 0, 4, 3, 2, 4, 1, 0, 4, 3, 0, 2, 1, 0, 5, 1, 4, 2, 3, 1, 0,
    2, 5, 3, 4, 2, 1, 3, 0, 4, 5, 3, 2, 4, 1, 5, 0, 4, 3, 5, 2, 0, 1, 5, 4, 0, 3, 1, 2,
};
// Start of each block of NTAB and ITAB, indexed by polygon size minus 3. A block for n vertices
// holds n orders of n entries, so the blocks for 3, 4, 5 and 6 vertices take 9, 16, 25 and 36
// entries and start at 0, 9, 25 and 50, which is why both tables have 86 entries.
const int STAB[4] = {0, 9, 25, 50};

namespace {

// Corner k of a cube lies at (k & 1, (k >> 1) & 1, (k >> 2) & 1) from its lowest corner.
const int EDGE_CORNERS[13][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3},
                                 {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};
// Faces as corner cycles: top (z+1), bottom, +y, -y, +x, -x (the numbering of case_E9).
const int FACES[6][4] = {{4, 5, 7, 6}, {0, 1, 3, 2}, {2, 3, 7, 6},
                         {0, 1, 5, 4}, {1, 3, 7, 5}, {0, 2, 6, 4}};
// Representatives of the classes that classify() assigns. A code's class is the representative's
// own code; it is stored in pol_edges[code][0] and compared later against 230, 249, 233 and the
// values listed in ambiguousNeighbour.
const int CLASS_REPS[22] = {0,  1,  3,  6,   7,   15,  22,  23,  24,  25,  27,
                            29, 30, 60, 105, 230, 231, 233, 248, 249, 252, 254};
// Codes that get a case_E9 row in buildTables. Row i belongs to E9_CODES[i], and mcPolygonise
// finds a code's row by searching this list.
const int E9_CODES[8] = {107, 109, 121, 151, 158, 182, 214, 233};

// The three coordinate helpers undo the packing x | y << 1 | z << 2 that classify's rotate uses to
// rebuild a corner number.
int cornerX(int k)
{
    return k & 1;
}
int cornerY(int k)
{
    return (k >> 1) & 1;
}
int cornerZ(int k)
{
    return (k >> 2) & 1;
}

// Edges are numbered 1 to 12 because row 0 of EDGE_CORNERS is a placeholder. The search matches
// either order of the two corners and returns 0 for corners that share no edge; buildRow only asks
// about neighbouring corners of a face.
int edgeBetween(int a, int b)
{
    for (int e = 1; e <= 12; e++)
        if ((EDGE_CORNERS[e][0] == a && EDGE_CORNERS[e][1] == b) ||
            (EDGE_CORNERS[e][0] == b && EDGE_CORNERS[e][1] == a))
            return e;
    return 0;
}

// Class of every code: its orbit under the 24 rotations of the cube, named by the listed
// representative (255 joins the empty class 0).
void classify(int classOf[256])
{
    using Perm = std::array<int, 8>;
    // Quarter turn of corner k about axis 0 (x), 1 (y) or 2 (z) of the unit cube. For example,
    // about x, corner 2 at (0,1,0) becomes (0,1,1), which is corner 6.
    auto rotate = [](int k, int axis) {
        int x = cornerX(k), y = cornerY(k), z = cornerZ(k);
        int nx = x, ny = y, nz = z;
        if (axis == 0) {
            ny = 1 - z;
            nz = y;
        } else if (axis == 1) {
            nx = z;
            nz = 1 - x;
        } else {
            nx = 1 - y;
            ny = x;
        }
        return nx | (ny << 1) | (nz << 2);
    };
    // Closes the three quarter turns under composition. Each permutation taken from the frontier
    // is turned about every axis, and any result not yet in the set is queued. The search ends
    // with the rotations of the cube as permutations of its 8 corners.
    std::set<Perm> group;
    std::vector<Perm> frontier;
    Perm id{0, 1, 2, 3, 4, 5, 6, 7};
    group.insert(id);
    frontier.push_back(id);
    while (!frontier.empty()) {
        const Perm g = frontier.back();
        frontier.pop_back();
        for (int axis = 0; axis < 3; axis++) {
            Perm h;
            for (int i = 0; i < 8; i++)
                h[static_cast<size_t>(i)] = rotate(g[static_cast<size_t>(i)], axis);
            if (group.insert(h).second)
                frontier.push_back(h);
        }
    }
    // Codes reached by no representative's orbit keep class 0.
    for (int c = 0; c < 256; c++)
        classOf[c] = 0;
    // Moves the bits of each representative through every rotation, so that corner i goes to
    // corner g[i], and gives every code reached that way the representative as its class.
    for (int rep : CLASS_REPS) {
        for (const Perm &g : group) {
            int code = 0;
            for (int i = 0; i < 8; i++)
                if (rep & (1 << i))
                    code |= 1 << g[static_cast<size_t>(i)];
            classOf[code] = rep;
        }
    }
    classOf[255] = 0;
}

// Polygons of one cube code. Each face pairs its cut edges; a face with two diagonally opposite
// corners set pairs them so that the two corners of the diagonal through the face's lowest
// corner are cut off separately. That choice depends only on the face's position in the grid,
// so the two cubes sharing a face always agree, and it ignores which side is set, so a code
// and its complement give the same polygons (wound oppositely, see below).
void buildRow(int code, int classOf, int row[16])
{
    // Row layout as filled below: [0] the class, [1] the polygon count, [2] polygon sizes packed 4
    // bits each, [3] a mask of the edges used (bit e-1), then from [4] the edge numbers of each
    // polygon in turn.
    for (int i = 0; i < 16; i++)
        row[i] = 0;
    row[0] = classOf;
    // Neither code cuts an edge, so only the class is stored.
    if (code == 0 || code == 255)
        return;
    auto set = [code](int k) { return (code >> k) & 1; };
    // link[e] holds the edges joined to cut edge e, and links[e] counts them. Each edge lies on
    // two faces and is paired once on each, so every cut edge ends with exactly two links and the
    // links form closed loops, which the walk below needs.
    int link[13][2], links[13] = {};
    auto connect = [&](int a, int b) {
        link[a][links[a]++] = b;
        link[b][links[b]++] = a;
    };
    // A face has 0, 2 or 4 edges whose corners differ, because going round its cycle returns to
    // the starting value.
    for (const auto &face : FACES) {
        int cut[4], n = 0;
        for (int i = 0; i < 4; i++)
            if (set(face[i]) != set(face[(i + 1) % 4]))
                cut[n++] = edgeBetween(face[i], face[(i + 1) % 4]);
        if (n == 2) {
            connect(cut[0], cut[1]);
        } else if (n == 4) {
            // Rotates the face cycle so that it starts at its lowest-numbered corner. c[0] and
            // c[2] are then the diagonal that gets cut off. Example: bottom face 0,1,3,2 with
            // corners 0 and 3 set pairs edges 2 and 1 around corner 0, and edges 4 and 6 around
            // corner 3.
            int i0 = 0;
            for (int i = 1; i < 4; i++)
                if (face[i] < face[i0])
                    i0 = i;
            int c[4];
            for (int k = 0; k < 4; k++)
                c[k] = face[(i0 + k) % 4];
            connect(edgeBetween(c[3], c[0]), edgeBetween(c[0], c[1]));
            connect(edgeBetween(c[1], c[2]), edgeBetween(c[2], c[3]));
        }
    }

    std::vector<std::vector<int>> polygons;
    bool seen[13] = {};
    // Walks each loop from its lowest edge not yet seen. At each edge the next step is whichever
    // link does not lead back to the edge just left.
    for (int start = 1; start <= 12; start++) {
        if (links[start] == 0 || seen[start])
            continue;
        std::vector<int> loop{start};
        seen[start] = true;
        int prev = start, cur = link[start][0];
        while (cur != start) {
            loop.push_back(cur);
            seen[cur] = true;
            const int next = link[cur][0] == prev ? link[cur][1] : link[cur][0];
            prev = cur;
            cur = next;
        }
        // Wind so that the right-hand normal points towards the set corners (rising values).
        double mid[13][3];
        for (int e : loop)
            for (int a = 0; a < 3; a++) {
                auto coord = [a](int k) {
                    return a == 0 ? cornerX(k) : a == 1 ? cornerY(k) : cornerZ(k);
                };
                mid[e][a] = 0.5 * (coord(EDGE_CORNERS[e][0]) + coord(EDGE_CORNERS[e][1]));
            }
        double normal[3] = {0, 0, 0}, rise[3] = {0, 0, 0};
        for (size_t i = 0; i < loop.size(); i++) {
            const double *p = mid[loop[i]];
            const double *q = mid[loop[(i + 1) % loop.size()]];
            normal[0] += p[1] * q[2] - p[2] * q[1];
            normal[1] += p[2] * q[0] - p[0] * q[2];
            normal[2] += p[0] * q[1] - p[1] * q[0];
            const int a = EDGE_CORNERS[loop[i]][0], b = EDGE_CORNERS[loop[i]][1];
            const int sign = set(b) ? 1 : -1;
            rise[0] += sign * (cornerX(b) - cornerX(a));
            rise[1] += sign * (cornerY(b) - cornerY(a));
            rise[2] += sign * (cornerZ(b) - cornerZ(a));
        }
        // The loop is reversed when its area vector points away from the rising values. Only the
        // entries after the first are reversed, so each polygon keeps its starting edge.
        const bool reverse = normal[0] * rise[0] + normal[1] * rise[1] + normal[2] * rise[2] < 0;
        // Loops of 7 or 8 edges are cut into two polygons of at most 6, before winding, so
        // that a code and its complement cut them alike.
        std::vector<std::vector<int>> pieces;
        // Each split takes the first h+1 entries as one piece and continues with entry h to the
        // end plus the first entry. Example: 8 edges e0..e7 give e0..e4 and e4..e7,e0 (5 each). 7
        // edges give e0..e3 and e3..e6,e0.
        while (loop.size() > 6) {
            const size_t h = loop.size() / 2;
            pieces.emplace_back(loop.begin(), loop.begin() + static_cast<long>(h) + 1);
            std::vector<int> rest(loop.begin() + static_cast<long>(h), loop.end());
            rest.push_back(loop[0]);
            loop.swap(rest);
        }
        pieces.push_back(loop);
        for (auto &piece : pieces) {
            if (reverse)
                std::reverse(piece.begin() + 1, piece.end());
            polygons.push_back(piece);
        }
    }

    // Sizes of up to 6 fit in 4 bits, so the 4*p shift keeps each polygon's size apart. Edge
    // numbers follow from slot 4 in polygon order, and mcPolygonise reads them back in the same
    // way.
    row[1] = static_cast<int>(polygons.size());
    int k = 4;
    for (size_t p = 0; p < polygons.size(); p++) {
        row[2] |= static_cast<int>(polygons[p].size()) << (4 * p);
        for (int e : polygons[p]) {
            row[3] |= 1 << (e - 1);
            row[k++] = e;
        }
    }
}

// The tables depend only on the cube's geometry. mcTables builds them once.
McTables buildTables()
{
    McTables t{};
    int classOf[256];
    classify(classOf);
    for (int code = 0; code < 256; code++)
        buildRow(code, classOf[code], t.pol_edges[code]);
    // Every face is resolved the same way from both sides, so no code needs an alternative.
    for (int &s : t.sp_cases)
        s = 0;
    // For each E9 code, stores the faces (up to three) whose diagonal corners match while
    // neighbouring corners differ, as pairs of face index and 8*n. mcPolygonise adds the second
    // value to sp_cases[code] to choose a row.
    for (int i = 0; i < 8; i++) {
        const int code = E9_CODES[i];
        int n = 0;
        for (int f = 0; f < 6 && n < 3; f++) {
            const int *c = FACES[f];
            auto bit = [code](int k) { return (code >> k) & 1; };
            if (bit(c[0]) == bit(c[2]) && bit(c[1]) == bit(c[3]) && bit(c[0]) != bit(c[1])) {
                t.case_E9[i][2 * n] = f;
                t.case_E9[i][2 * n + 1] = 8 * n;
                n++;
            }
        }
    }
    return t;
}

// Classes whose faces count as ambiguous for neighbourClass. The -1 it returns for a neighbour
// that is outside, missing or empty is not in this list.
bool ambiguousNeighbour(int cls)
{
    return cls == 6 || cls == 22 || cls == 25 || cls == 30 || cls == 60 || cls == 105;
}

constexpr short MISSING_CUBE = 1000; // above every row: no polygons
// Point flag for values at or above MC_MISSING, alongside 0 (below the level) and 1 (at or above
// it).
constexpr unsigned char MISSING_POINT = 2;

// Values are stored with y fastest, then x, then z. Example: xdim 4, ydim 3, point (x 1, y 2, z 1)
// is at 2 + 3*(1 + 4*1) = 17.
struct Grid {
    const float *values;
    int xdim, ydim, zdim;
    float at(int x, int y, int z) const
    {
        return values[y + static_cast<long>(ydim) * (x + static_cast<long>(xdim) * z)];
    }
};

// The vertex of each cut edge, shared by the cubes around it. x- and y-edges lie in a z-plane
// (two planes: the current cube layer's bottom and top), z-edges in the current slab.
class EdgeVertices {
public:
    // Every slot starts at -1, meaning no vertex yet. Vertex indices are stored once made.
    EdgeVertices(int xdim, int ydim)
        : ydim_(ydim), plane_(static_cast<size_t>(xdim) * static_cast<size_t>(ydim)),
          xe_{std::vector<int>(plane_, -1), std::vector<int>(plane_, -1)},
          ye_{std::vector<int>(plane_, -1), std::vector<int>(plane_, -1)}, ze_(plane_, -1)
    {
    }
    // Slot of the edge from grid point (x, y, dz + layer) along axis (0 x, 1 y, 2 z).
    int &slot(int x, int y, int dz, int axis)
    {
        // Same y-fastest order as Grid, within one z-plane.
        const size_t i = static_cast<size_t>(y) + static_cast<size_t>(ydim_) * x;
        if (axis == 2)
            return ze_[i];
        // dz picks the layer's bottom plane (0) or its top plane (1). z-edges need no plane,
        // because each starts on the bottom plane of the current slab.
        return (axis == 0 ? xe_ : ye_)[dz][i];
    }
    // Must be called once after each layer of cubes. The top plane becomes the next layer's
    // bottom, so vertices on the shared z-plane are found again, while the new top plane and the
    // z-edges start empty.
    void nextLayer()
    {
        xe_[0].swap(xe_[1]);
        ye_[0].swap(ye_[1]);
        std::fill(xe_[1].begin(), xe_[1].end(), -1);
        std::fill(ye_[1].begin(), ye_[1].end(), -1);
        std::fill(ze_.begin(), ze_.end(), -1);
    }

private:
    int ydim_;
    size_t plane_;
    std::vector<int> xe_[2], ye_[2], ze_;
};

// Gradient at grid point (x, y, z), divided by its squared length; missing neighbours and the
// grid's border fall back to one-sided differences.
void gradient(const Grid &g, int x, int y, int z, double out[3])
{
    const int p[3] = {x, y, z};
    const int dims[3] = {g.xdim, g.ydim, g.zdim};
    const float centre = g.at(x, y, z);
    for (int a = 0; a < 3; a++) {
        int lo[3] = {x, y, z}, hi[3] = {x, y, z};
        lo[a] = p[a] - 1;
        hi[a] = p[a] + 1;
        // A neighbour counts only when it is inside the grid and below MC_MISSING; otherwise the
        // centre value stands in for it.
        const bool haveLo = lo[a] >= 0 && g.at(lo[0], lo[1], lo[2]) < MC_MISSING;
        const bool haveHi = hi[a] < dims[a] && g.at(hi[0], hi[1], hi[2]) < MC_MISSING;
        const double vlo = haveLo ? g.at(lo[0], lo[1], lo[2]) : centre;
        const double vhi = haveHi ? g.at(hi[0], hi[1], hi[2]) : centre;
        // With both neighbours present this is the central difference (vhi - vlo)/2. With one it
        // is the one-sided difference. With none, or a missing centre, the component is 0.
        const int span = (haveLo ? 1 : 0) + (haveHi ? 1 : 0);
        out[a] = span > 0 && centre < MC_MISSING ? (vhi - vlo) / span : 0.0;
    }
    // Dividing by the squared length leaves the direction and gives a length of 1/|g|. Example:
    // (0,0,2) becomes (0,0,0.5). A zero gradient stays zero.
    const double len2 = out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
    if (len2 > 0)
        for (int a = 0; a < 3; a++)
            out[a] /= len2;
}

// A triangle by its vertex indices, smallest first, packed into one key.
using TriangleKey = std::array<int, 3>;

// Sorting makes the key independent of winding and of the starting corner, so the same three
// vertices match in any order.
TriangleKey triangleKey(int a, int b, int c)
{
    TriangleKey k{a, b, c};
    std::sort(k.begin(), k.end());
    return k;
}

// One triangle strip through all polygons: each polygon continues the strip across the strip's
// last edge when an unused polygon shares it, else a new run starts after two degenerate
// triangles.
// Neighbouring polygons can share three vertices (both sides of an ambiguous face). A zig-zag
// that yields a triangle another polygon already gave would draw that flat patch twice and
// leave part of the polygon out, so such an order is passed over for one whose triangles are
// all new.
std::vector<int> triangleStrip(const McPolygons &m, int numVertices)
{
    // owners lists, for each vertex, up to PER_VERTEX polygons that use it. Any further polygons
    // are not recorded there and are reached only when the scan over unused polygons starts a new
    // run with them.
    const int count = static_cast<int>(m.size.size());
    constexpr int PER_VERTEX = 8;
    std::vector<int> owners(static_cast<size_t>(numVertices) * PER_VERTEX, -1);
    for (int p = 0; p < count; p++) {
        for (int k = 0; k < m.size[static_cast<size_t>(p)]; k++) {
            const int v = m.vertex[static_cast<size_t>(6 * p + k)];
            int *list = &owners[static_cast<size_t>(v) * PER_VERTEX];
            for (int s = 0; s < PER_VERTEX; s++)
                if (list[s] < 0) {
                    list[s] = p;
                    break;
                }
        }
    }
    std::vector<char> used(static_cast<size_t>(count), 0);
    std::set<TriangleKey> emitted;
    std::vector<int> strip;
    // m.vertex holds 6 slots per polygon, padded with -1 beyond its size.
    auto polyVertex = [&](int p, int k) { return m.vertex[static_cast<size_t>(6 * p + k)]; };
    // Points at the row for start within the NTAB or ITAB block for the polygon's size; sizes
    // above 6 are treated as 6.
    auto order = [&](int p, int start, bool reverse) {
        const int n = std::min(m.size[static_cast<size_t>(p)], 6);
        return (reverse ? ITAB : NTAB) + STAB[n - 3] + start * n;
    };
    // True when the zig-zag of p from start gives no triangle given before.
    auto allNew = [&](int p, int start, bool reverse) {
        const int n = std::min(m.size[static_cast<size_t>(p)], 6);
        const int *o = order(p, start, reverse);
        for (int k = 2; k < n; k++)
            if (emitted.count(triangleKey(polyVertex(p, o[k - 2]), polyVertex(p, o[k - 1]),
                                          polyVertex(p, o[k]))) != 0)
                return false;
        return true;
    };
    // skip is 2 when continuing a run, because the first two vertices of the order are the shared
    // edge already at the end of the strip.
    auto emit = [&](int p, int start, bool reverse, int skip) {
        const int n = std::min(m.size[static_cast<size_t>(p)], 6);
        const int *o = order(p, start, reverse);
        for (int k = skip; k < n; k++)
            strip.push_back(polyVertex(p, o[k]));
        for (int k = 2; k < n; k++)
            emitted.insert(
                triangleKey(polyVertex(p, o[k - 2]), polyVertex(p, o[k - 1]), polyVertex(p, o[k])));
        used[static_cast<size_t>(p)] = 1;
    };
    // next only moves forward, since every polygon before it is already used.
    int next = 0;
    while (true) {
        while (next < count && used[static_cast<size_t>(next)])
            next++;
        if (next >= count)
            break;
        int start = 0;
        bool reverse = false;
        // Tries start 0 forward, start 0 reversed, start 1 forward and so on, taking the first
        // order whose triangles are all new. If no order qualifies, start 0 forward is kept.
        for (int t = 0; t < 2 * m.size[static_cast<size_t>(next)]; t++) {
            if (allNew(next, t / 2, t % 2 == 1)) {
                start = t / 2;
                reverse = t % 2 == 1;
                break;
            }
        }
        const int first = polyVertex(next, order(next, start, reverse)[0]);
        // Example: a strip ending 7, 9 followed by a polygon starting at 4 becomes 7, 9, 9, 4, 4,
        // and so on. The triangles (7,9,9), (9,9,4) and (9,4,4) have no area, so the new run draws
        // nothing across the join.
        if (!strip.empty()) { // join: repeat the last index and the first new one
            strip.push_back(strip.back());
            strip.push_back(first);
        }
        emit(next, start, reverse, 0);
        // Continue across the last edge (a, b) while an unused polygon has it.
        while (true) {
            // The strip's last two indices are the edge that the next polygon has to share.
            const int a = strip[strip.size() - 2], b = strip.back();
            int found = -1, foundStart = 0;
            bool foundReverse = false;
            const int *list = &owners[static_cast<size_t>(a) * PER_VERTEX];
            for (int s = 0; s < PER_VERTEX && found < 0; s++) {
                const int p = list[s];
                if (p < 0 || used[static_cast<size_t>(p)])
                    continue;
                const int n = m.size[static_cast<size_t>(p)];
                for (int k = 0; k < n; k++) {
                    if (polyVertex(p, k) != a)
                        continue;
                    // If b follows a in the polygon's cycle, the forward order from a starts a, b.
                    // If b precedes a, the reversed order does.
                    const bool forward = polyVertex(p, (k + 1) % n) == b;
                    const bool backward = !forward && polyVertex(p, (k + n - 1) % n) == b;
                    if ((forward || backward) && allNew(p, k, backward)) {
                        found = p;
                        foundStart = k;
                        foundReverse = backward;
                    }
                    // Only the first occurrence of a in the polygon is examined.
                    break;
                }
            }
            if (found < 0)
                break;
            emit(found, foundStart, foundReverse, 2);
        }
    }
    return strip;
}

} // namespace

// Built on the first call and reused afterwards. Under C++11 rules a function-local static is
// initialised once even when callers arrive concurrently.
const McTables &mcTables()
{
    static const McTables tables = buildTables();
    return tables;
}

// Returns false for a null grid, any dimension below 2, maxVertices below 12, or a grid where no
// cube yields a polygon. out is emptied first in every case.
bool mcPolygonise(const float *values, int xdim, int ydim, int zdim, float level, int maxVertices,
                  McPolygons &out)
{
    out = McPolygons{};
    if (!values || xdim < 2 || ydim < 2 || zdim < 2 || maxVertices < 12)
        return false;
    const McTables &t = mcTables();
    const Grid g{values, xdim, ydim, zdim};
    // There is one cube fewer than points along each axis. Cubes use the same y-fastest order.
    const int cx = xdim - 1, cy = ydim - 1, cz = zdim - 1;
    auto cubeIndex = [&](int x, int y, int z) {
        return static_cast<size_t>(y) + static_cast<size_t>(cy) * (x + static_cast<size_t>(cx) * z);
    };

    // Classifies every point once, so that each cube's code comes from 8 flag lookups rather than
    // 8 comparisons of values.
    std::vector<unsigned char> flags(static_cast<size_t>(xdim) * ydim * zdim);
    std::vector<short> codes(static_cast<size_t>(cx) * cy * cz);
    for (int z = 0; z < zdim; z++)
        for (int x = 0; x < xdim; x++)
            for (int y = 0; y < ydim; y++) {
                const float v = g.at(x, y, z);
                flags[static_cast<size_t>(y) +
                      static_cast<size_t>(ydim) * (x + static_cast<size_t>(xdim) * z)] =
                    v >= MC_MISSING ? MISSING_POINT : (v >= level ? 1 : 0);
            }
    auto flag = [&](int x, int y, int z) {
        return flags[static_cast<size_t>(y) +
                     static_cast<size_t>(ydim) * (x + static_cast<size_t>(xdim) * z)];
    };
    // Bit k of the code is set when corner k is at or above the level. A cube with any missing
    // corner is marked MISSING_CUBE instead.
    for (int z = 0; z < cz; z++)
        for (int x = 0; x < cx; x++)
            for (int y = 0; y < cy; y++) {
                int code = 0;
                bool missing = false;
                for (int k = 0; k < 8; k++) {
                    const unsigned char f = flag(x + cornerX(k), y + cornerY(k), z + cornerZ(k));
                    missing = missing || f == MISSING_POINT;
                    code |= (f == 1 ? 1 : 0) << k;
                }
                codes[cubeIndex(x, y, z)] = missing ? MISSING_CUBE : static_cast<short>(code);
            }

    // Ambiguous faces: take the alternative polygons when the neighbour across the face would
    // resolve it the other way (the tables' own resolution already agrees, see buildRow).
    auto neighbourClass = [&](int x, int y, int z, int face) {
        static const int step[6][3] = {{0, 0, 1},  {0, 0, -1}, {0, 1, 0},
                                       {0, -1, 0}, {1, 0, 0},  {-1, 0, 0}};
        const int nx = x + step[face][0], ny = y + step[face][1], nz = z + step[face][2];
        if (nx < 0 || ny < 0 || nz < 0 || nx >= cx || ny >= cy || nz >= cz)
            return -1;
        const int c = codes[cubeIndex(nx, ny, nz)];
        return c > 0 && c < 256 ? t.pol_edges[c][0] : -1;
    };
    // First pass: counts polygons, so that a grid without any returns before the edge planes are
    // allocated. Empty, full and missing cubes are skipped.
    long total = 0;
    for (int z = 0; z < cz; z++)
        for (int x = 0; x < cx; x++)
            for (int y = 0; y < cy; y++) {
                const int code = codes[cubeIndex(x, y, z)];
                if (code < 1 || code > 315 || code == 255)
                    continue;
                int use = code;
                const int cls = code < 256 ? t.pol_edges[code][0] : 0;
                // For classes 230 and 249 only the first ambiguous face found decides. The
                // alternative row is used when the cube across that face is of a class listed by
                // ambiguousNeighbour.
                if ((cls == 230 || cls == 249) && t.sp_cases[code] != 0) {
                    for (int f = 0; f < 6; f++) {
                        const int *c = FACES[f];
                        auto bit = [code](int k) { return (code >> k) & 1; };
                        if (bit(c[0]) == bit(c[2]) && bit(c[1]) == bit(c[3]) &&
                            bit(c[0]) != bit(c[1])) {
                            if (ambiguousNeighbour(neighbourClass(x, y, z, f)))
                                use = t.sp_cases[code];
                            break;
                        }
                    }
                } else if (cls == 233 && t.sp_cases[code] != 0) {
                    for (int i = 0; i < 8; i++) {
                        if (E9_CODES[i] != code)
                            continue;
                        for (int k = 0; k < 3; k++)
                            if (ambiguousNeighbour(neighbourClass(x, y, z, t.case_E9[i][2 * k]))) {
                                use = t.sp_cases[code] + t.case_E9[i][2 * k + 1];
                                break;
                            }
                    }
                }
                codes[cubeIndex(x, y, z)] = static_cast<short>(use);
                // row[1] of the row chosen for the cube is its polygon count.
                total += t.pol_edges[use][1];
            }
    if (total == 0)
        return false;

    EdgeVertices edges(xdim, ydim);
    int numVertices = 0;
    // Finds or makes the vertex on edge e of cube (x, y, z). EDGE_CORNERS lists the lower corner
    // first, so b - a is 1, 2 or 4 for the x, y or z axis, and the edge's slot is keyed by corner
    // a.
    auto vertexOn = [&](int x, int y, int z, int e) {
        const int a = EDGE_CORNERS[e][0], b = EDGE_CORNERS[e][1];
        const int axis = b - a == 1 ? 0 : b - a == 2 ? 1 : 2;
        int &s = edges.slot(x + cornerX(a), y + cornerY(a), cornerZ(a), axis);
        if (s >= 0)
            return s;
        const float va = g.at(x + cornerX(a), y + cornerY(a), z + cornerZ(a));
        const float vb = g.at(x + cornerX(b), y + cornerY(b), z + cornerZ(b));
        // The two ends lie on opposite sides of the level, so vb differs from va. Example: va 2,
        // vb 6, level 3 gives f 0.25, a quarter of the way from a to b.
        const float f = (level - va) / (vb - va);
        out.vx.push_back(static_cast<float>(x + cornerX(a)) + f * (cornerX(b) - cornerX(a)));
        out.vy.push_back(static_cast<float>(y + cornerY(a)) + f * (cornerY(b) - cornerY(a)));
        out.vz.push_back(static_cast<float>(z + cornerZ(a)) + f * (cornerZ(b) - cornerZ(a)));
        s = numVertices++;
        return s;
    };
    bool full = false;
    for (int z = 0; z < cz && !full; z++) {
        for (int x = 0; x < cx && !full; x++) {
            for (int y = 0; y < cy; y++) {
                // One cube adds at most 12 vertices, one per edge. Stopping before a cube once
                // fewer than 12 slots are left keeps the count at or below maxVertices.
                if (numVertices > maxVertices - 12) {
                    full = true; // keep what was made
                    break;
                }
                const int code = codes[cubeIndex(x, y, z)];
                if (code == MISSING_CUBE) {
                    // No polygons, but the vertices its neighbours may share.
                    for (int e = 1; e <= 12; e++) {
                        const int a = EDGE_CORNERS[e][0], b = EDGE_CORNERS[e][1];
                        const unsigned char fa =
                            flag(x + cornerX(a), y + cornerY(a), z + cornerZ(a));
                        const unsigned char fb =
                            flag(x + cornerX(b), y + cornerY(b), z + cornerZ(b));
                        if (fa != MISSING_POINT && fb != MISSING_POINT && fa != fb)
                            vertexOn(x, y, z, e);
                    }
                    continue;
                }
                if (code < 1 || code > 315 || code == 255)
                    continue;
                const int *row = t.pol_edges[code];
                int k = 4;
                // Each polygon takes its size from 4 bits of row[2] and its edges from consecutive
                // entries, and is stored as 6 vertex slots padded with -1.
                for (int p = 0; p < row[1]; p++) {
                    const int n = (row[2] >> (4 * p)) & 15;
                    out.size.push_back(n);
                    for (int i = 0; i < 6; i++)
                        out.vertex.push_back(i < n ? vertexOn(x, y, z, row[k + i]) : -1);
                    k += n;
                }
            }
        }
        if (!full)
            edges.nextLayer();
    }
    return !out.size.empty();
}

void main_march(const float *grid, int xdim, int ydim, int zdim, int lowLevel, float level,
                float xScale, float yScale, float zScale, int maxVertices, float VX[], float VY[],
                float VZ[], float NX[], float NY[], float NZ[], int maxIndices, int indices[],
                int *numVertices, int *numIndices, int *numPolygons, int *numTriangles)
{
    *numVertices = *numIndices = *numPolygons = *numTriangles = 0;
    // Degenerate grids and scales near zero leave every count at 0. Normals are divided by the
    // scales below, so a zero scale would divide by zero.
    if (xdim <= 1 || ydim <= 1 || zdim <= 1 || std::fabs(xScale) < 1e-5f ||
        std::fabs(yScale) < 1e-5f || std::fabs(zScale) < 1e-5f)
        return;
    // Allocation failure in any vector below leaves every count at 0.
    try {
        McPolygons m;
        if (!mcPolygonise(grid, xdim, ydim, zdim, level, maxVertices, m))
            return;
        const int nv = static_cast<int>(m.vx.size());
        const int np = static_cast<int>(m.size.size());
        const Grid g{grid, xdim, ydim, zdim};

        // Vertex normals: the sum of the face normals around each vertex.
        std::vector<double> n(static_cast<size_t>(3 * nv), 0.0);
        for (int p = 0; p < np; p++) {
            const int size = m.size[static_cast<size_t>(p)];
            const int *v = &m.vertex[static_cast<size_t>(6 * p)];
            auto pos = [&](int i, double out[3]) {
                out[0] = m.vx[static_cast<size_t>(v[i])];
                out[1] = m.vy[static_cast<size_t>(v[i])];
                out[2] = m.vz[static_cast<size_t>(v[i])];
            };
            double face[3] = {0, 0, 0}, p0[3], p1[3], p2[3];
            pos(0, p0);
            for (int i = 1; i + 1 < size; i++) {
                pos(i, p1);
                pos(i + 1, p2);
                const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
                const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
                face[0] += a[1] * b[2] - a[2] * b[1];
                face[1] += a[2] * b[0] - a[0] * b[2];
                face[2] += a[0] * b[1] - a[1] * b[0];
            }
            // For a polygon of almost no area, each vertex instead takes the grid gradient at the
            // nearest grid point, clamped inside the grid.
            const bool degenerate =
                std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]) <= 1e-4;
            for (int i = 0; i < size; i++) {
                double add[3] = {face[0], face[1], face[2]};
                if (degenerate) {
                    const size_t vi = static_cast<size_t>(v[i]);
                    const int gx = std::clamp(static_cast<int>(std::lround(m.vx[vi])), 0, xdim - 1);
                    const int gy = std::clamp(static_cast<int>(std::lround(m.vy[vi])), 0, ydim - 1);
                    const int gz = std::clamp(static_cast<int>(std::lround(m.vz[vi])), 0, zdim - 1);
                    gradient(g, gx, gy, gz, add);
                }
                for (int a = 0; a < 3; a++)
                    n[static_cast<size_t>(3 * v[i] + a)] += add[a];
            }
        }
        for (int i = 0; i < nv; i++) {
            double *c = &n[static_cast<size_t>(3 * i)];
            // Positions are multiplied by the scales and normals divided by them, which keeps
            // normals perpendicular. Example: zScale 2 halves the z component before the normal is
            // renormalised.
            if (xScale != 1.0f)
                c[0] /= xScale;
            if (yScale != 1.0f)
                c[1] /= yScale;
            if (zScale != 1.0f)
                c[2] /= zScale;
            const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (len > 1e-5)
                for (int a = 0; a < 3; a++)
                    c[a] /= len;
            NX[i] = static_cast<float>(c[0]);
            NY[i] = static_cast<float>(c[1]);
            NZ[i] = static_cast<float>(c[2]);
            VX[i] = xScale != 1.0f ? m.vx[static_cast<size_t>(i)] * xScale
                                   : m.vx[static_cast<size_t>(i)];
            VY[i] = yScale != 1.0f ? m.vy[static_cast<size_t>(i)] * yScale
                                   : m.vy[static_cast<size_t>(i)];
            // lowLevel shifts the grid's z index 0 to that level before scaling.
            VZ[i] = (zScale != 1.0f || lowLevel != 0)
                        ? (m.vz[static_cast<size_t>(i)] + static_cast<float>(lowLevel)) * zScale
                        : m.vz[static_cast<size_t>(i)];
        }

        // At most maxIndices indices are copied, but numIndices reports the full length of the
        // strip, so a caller can tell when the buffer was short. nv never exceeds maxVertices, so
        // VX to NZ need that many entries.
        const std::vector<int> strip = triangleStrip(m, nv);
        const int copy = std::min(static_cast<int>(strip.size()), std::max(maxIndices, 0));
        std::copy(strip.begin(), strip.begin() + copy, indices);
        *numVertices = nv;
        *numIndices = static_cast<int>(strip.size());
        *numPolygons = np;
    } catch (const std::bad_alloc &) {
        *numVertices = *numIndices = *numPolygons = *numTriangles = 0;
    }
}

// Same as main_march, with every scalar passed by pointer and lowLevel fixed at 0.
void marchcube_(const float *grid, const int *xdim, const int *ydim, const int *zdim,
                const float *level, const float *xScale, const float *yScale, const float *zScale,
                const int *maxVertices, float VX[], float VY[], float VZ[], float NX[], float NY[],
                float NZ[], const int *maxIndices, int indices[], int *numVertices, int *numIndices,
                int *numPolygons, int *numTriangles)
{
    main_march(grid, *xdim, *ydim, *zdim, 0, *level, *xScale, *yScale, *zScale, *maxVertices, VX,
               VY, VZ, NX, NY, NZ, *maxIndices, indices, numVertices, numIndices, numPolygons,
               numTriangles);
}

// Blocks come from std::malloc and are released by xfree.
void *xalloc(unsigned long bytes)
{
    return std::malloc(bytes);
}

void xfree(void *pointer)
{
    if (pointer)
        std::free(pointer);
}
