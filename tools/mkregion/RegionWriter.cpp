// The region writer: elevation posts sampled from the source, no-data filled, clamped and cut
// into tiles; relief, map and imagery layers rendered per tile; map image, settings and scene.
#include "tools/mkregion/RegionWriter.h"

#include "platform/featureservice/FeatureDatabase.h"
#include "platform/tilecodec/TileEncoder.h"
#include "tools/mkregion/ElevationSource.h"
#include "tools/mkregion/FeatureImport.h"
#include "tools/mkregion/Progress.h"
#include "tools/mkregion/VectorData.h"
#include "tools/mksample/RegionFiles.h"
#include "viewer/gis/GeoPoint.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <sstream>

namespace region {

// The order is load-bearing: index 0 is rendered as the map with vectors, 1 as imagery over relief
// and 2 as plain relief in layerImage, and each key is also a directory name under Textures.
const char *const LAYER_KEYS[3] = {"MAP", "SAT", "RELIEF"};

namespace {

using regionfiles::makeDirs;
using regionfiles::writePPM;
using regionfiles::writeVector;

// Metres per degree of latitude.
constexpr double METRES_PER_DEGREE = 111195.0;
// Relief is drawn steeper than it is so that the shading reads at texture resolution.
constexpr double SHADE_EXAGGERATION = 3.0;
// Upper bound on the grid posts that checkOptions accepts, border included; during sampling each
// post takes a float height and a one-byte flag, so the cap keeps that near 600 MB.
constexpr double MAX_POSTS = 1.2e8;

// Channels are doubles so that shading and mixing may leave 0..255 for a while; channel() rounds
// and clamps them only when a pixel is stored.
struct Rgb {
    double r, g, b;
};

// Linear blend from a (t = 0) to b (t = 1); t is not clamped, so callers keep it within 0..1.
Rgb mix(const Rgb &a, const Rgb &b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// One step of a colour ramp; the stops of a ramp must be in ascending height.
struct Stop {
    double height;
    Rgb colour;
};

// Piecewise-linear colour for height h: for tintStops and h = 400, the stops at 200 and 600 give t
// = 0.5 and the colour (170, 193, 126).
template <std::size_t N> Rgb ramp(const Stop (&stops)[N], double h)
{
    // Below the lowest stop the first colour holds without extrapolation.
    if (h <= stops[0].height)
        return stops[0].colour;
    for (std::size_t i = 1; i < N; ++i) {
        // The first stop at or above h picks the segment, so h exactly on a stop returns that
        // stop's colour.
        if (h <= stops[i].height)
            return mix(stops[i - 1].colour, stops[i].colour,
                       (h - stops[i - 1].height) / (stops[i].height - stops[i - 1].height));
    }
    // Above the highest stop the last colour holds, so heights beyond the table stay white or deep
    // blue.
    return stops[N - 1].colour;
}

// The hypsometric tint of relief maps: lowland green through ochre and brown to snow.
const Stop tintStops[] = {
    {0, {112, 160, 98}},     {200, {142, 182, 112}},  {600, {198, 204, 140}},
    {1200, {216, 188, 138}}, {2000, {186, 146, 108}}, {3000, {158, 128, 118}},
    {3800, {214, 210, 208}}, {4500, {250, 250, 250}},
};
// Sea and lake floors: the deeper, the darker.
const Stop depthStops[] = {
    {-6000, {22, 52, 112}}, {-2000, {44, 92, 160}}, {-200, {92, 146, 200}}, {0, {140, 186, 222}}};
// The pale tints of a topographic map.
const Stop mapStops[] = {
    {0, {214, 232, 196}},    {500, {236, 236, 200}},  {1500, {232, 218, 184}},
    {2500, {222, 204, 178}}, {4000, {240, 238, 236}},
};
// The water tint of map textures, also used to fill lake and sea polygons in Canvas::draw.
const Rgb mapWater = {166, 206, 238};
const Rgb contour = {184, 138, 98};
// Darker than contour; drawn on every fifth 200 m band, i.e. each 1000 m.
const Rgb indexContour = {146, 96, 62};

// Rounds to the nearest integer, halves away from zero, then clamps: 127.5 gives 128, 300.4 gives
// 255 and -3 gives 0.
unsigned char channel(double v)
{
    return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

// Magnitude with three decimals and a hemisphere letter chosen by sign: -5.25 with 'E' and 'W'
// gives "5.250W".
std::string degreesText(double v, char positive, char negative)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%c", std::fabs(v), v < 0 ? negative : positive);
    return text;
}

// The region's posts, with a border of one post all round for slopes at the edges: original
// heights (no-data filled, not clamped) row by row from the north-west.
struct Grid {
    // A region of c columns and n samples per tile has c * (n - 1) + 1 posts across, plus one
    // border post on each side.
    int width = 0, height = 0; // posts including the border
    // Row-major, width * height values; row 0 is the northern border row.
    std::vector<float> h;

    // No bounds check: callers keep 0 <= gy < height and 0 <= gx < width.
    float &at(int gy, int gx)
    {
        return h[static_cast<std::size_t>(gy) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(gx)];
    }
    float at(int gy, int gx) const
    {
        return h[static_cast<std::size_t>(gy) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(gx)];
    }
    // Bilinear at region post coordinates (x east, y south; -1 .. size within the border).
    double interpolate(double y, double x) const
    {
        // Shifts region coordinates by one into grid coordinates and clamps them, so points beyond
        // the border take the edge posts.
        y = std::clamp(y + 1, 0.0, height - 1.0);
        x = std::clamp(x + 1, 0.0, width - 1.0);
        // The cell's corner is held back from the last row and column so that y0 + 1 and x0 + 1
        // stay inside; at x = width - 1 this gives x0 = width - 2 and tx = 1, i.e. exactly the
        // last post.
        const int y0 = std::min(static_cast<int>(y), height - 2);
        const int x0 = std::min(static_cast<int>(x), width - 2);
        // Fractions within the cell, from 0 to 1, used for the two horizontal blends and then the
        // vertical one.
        const double ty = y - y0, tx = x - x0;
        const double top = at(y0, x0) + (at(y0, x0 + 1) - at(y0, x0)) * tx;
        const double bottom = at(y0 + 1, x0) + (at(y0 + 1, x0 + 1) - at(y0 + 1, x0)) * tx;
        return top + (bottom - top) * ty;
    }
};

// Fills the posts marked in `missing` from their valid neighbours, nearest first: each takes
// the mean of the neighbours already known when it is reached; 0 when nothing is known.
void fillMissing(Grid &g, std::vector<char> &missing)
{
    // A breadth-first fill: the queue starts with every known post, so missing posts are reached
    // in rings of growing distance from the data.
    std::deque<std::size_t> queue;
    const std::size_t w = static_cast<std::size_t>(g.width);
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (!missing[i])
            queue.push_back(i);
    }
    // With no known post anywhere there is nothing to spread from, so the whole grid becomes 0.
    if (queue.empty()) {
        std::fill(g.h.begin(), g.h.end(), 0.0f);
        return;
    }
    while (!queue.empty()) {
        const std::size_t i = queue.front();
        queue.pop_front();
        // Position of the popped post; signed so that neighbours at -1 can be tested against the
        // grid bounds.
        const long y = static_cast<long>(i / w), x = static_cast<long>(i % w);
        for (long dy = -1; dy <= 1; ++dy) {
            for (long dx = -1; dx <= 1; ++dx) {
                const long ny = y + dy, nx = x + dx;
                if (ny < 0 || nx < 0 || ny >= g.height || nx >= g.width)
                    continue;
                const std::size_t n =
                    static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
                // Only still-missing neighbours are filled; each post is filled once, because its
                // flag is cleared right after.
                if (!missing[n])
                    continue;
                // The mean counts every known post around the neighbour at this moment, including
                // ones filled earlier in the same pass, so the result depends on scan order; a gap
                // beside known posts of 100 and 200 gets 150.
                double sum = 0;
                int count = 0;
                for (long ey = -1; ey <= 1; ++ey) {
                    for (long ex = -1; ex <= 1; ++ex) {
                        const long my = ny + ey, mx = nx + ex;
                        if (my < 0 || mx < 0 || my >= g.height || mx >= g.width)
                            continue;
                        const std::size_t m =
                            static_cast<std::size_t>(my) * w + static_cast<std::size_t>(mx);
                        if (!missing[m]) {
                            sum += g.h[m];
                            ++count;
                        }
                    }
                }
                // count is at least 1, since the popped post is known and lies within the
                // neighbour's 3 x 3 block.
                g.h[n] = static_cast<float>(sum / count);
                missing[n] = 0;
                // The filled post is queued in turn and spreads the fill one ring further.
                queue.push_back(n);
            }
        }
    }
}

// The area a texture covers: its north-west corner in degrees (east positive) and its span.
struct Area {
    // Spans are positive: the area runs from west eastward by spanLon and from north southward by
    // spanLat.
    double west, north, spanLon, spanLat;
};

// Map vectors, with their bounding boxes, drawn into textures.
struct Vectors {
    // Lines may belong to polygons; rings of one polygon must follow each other in this order to
    // be filled together.
    std::vector<Polyline> lines;
    // Four values per line, parallel to lines; index() must run after lines change and before any
    // draw.
    std::vector<double> box; // west, south, east, north per line

    // Rebuilds every box from scratch, taking the extremes of each line's points.
    void index()
    {
        box.clear();
        for (const Polyline &l : lines) {
            box.push_back(*std::min_element(l.lon.begin(), l.lon.end()));
            box.push_back(*std::min_element(l.lat.begin(), l.lat.end()));
            box.push_back(*std::max_element(l.lon.begin(), l.lon.end()));
            box.push_back(*std::max_element(l.lat.begin(), l.lat.end()));
        }
    }
};

// Overview colours pixels like Relief; it differs only in drawing the vectors, which Relief leaves
// out.
enum class Style { Relief, Map, Overview };

// An RGB image of 3 bytes per pixel, row-major from the north-west, tied to an Area so that
// longitudes and latitudes map to pixel coordinates.
class Canvas {
public:
    Canvas(int width_, int height_, const Area &area_)
        : width(width_), height(height_), area(area_),
          rgb(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3)
    {
    }

    // Mixes colour c into a pixel by alpha; pixels off the canvas and non-positive alpha are
    // ignored, and callers pass alpha of at most 1.
    void blend(int x, int y, const Rgb &c, double alpha)
    {
        if (x < 0 || y < 0 || x >= width || y >= height || alpha <= 0)
            return;
        unsigned char *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        p[0] = channel(p[0] + (c.r - p[0]) * alpha);
        p[1] = channel(p[1] + (c.g - p[1]) * alpha);
        p[2] = channel(p[2] + (c.b - p[2]) * alpha);
    }
    // Pixel edges fall on integers and centres on +0.5: with west 10, spanLon 0.5 and width 256,
    // lon 10.25 maps to 128.
    double px(double lon) const { return (lon - area.west) / area.spanLon * width; }
    double py(double lat) const { return (area.north - lat) / area.spanLat * height; }

    // An anti-aliased line of the given width in pixels.
    void line(double x0, double y0, double x1, double y1, double w, const Rgb &c)
    {
        // Half the width plus one pixel for the anti-aliased fringe bounds the pixels that can be
        // touched.
        const double r = w / 2 + 1;
        const int xa = static_cast<int>(std::floor(std::min(x0, x1) - r));
        const int xb = static_cast<int>(std::ceil(std::max(x0, x1) + r));
        const int ya = static_cast<int>(std::floor(std::min(y0, y1) - r));
        const int yb = static_cast<int>(std::ceil(std::max(y0, y1) + r));
        // A segment whose box lies wholly off the canvas is skipped before any pixel is visited.
        if (xb < 0 || yb < 0 || xa >= width || ya >= height)
            return;
        const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
        for (int y = std::max(ya, 0); y <= std::min(yb, height - 1); ++y) {
            for (int x = std::max(xa, 0); x <= std::min(xb, width - 1); ++x) {
                const double cx = x + 0.5, cy = y + 0.5;
                // Projection of the pixel centre onto the segment, clamped to its ends, so the
                // distance is to the nearest point of the segment and ends are rounded; a
                // zero-length segment uses its first point.
                double t = len2 > 0 ? ((cx - x0) * dx + (cy - y0) * dy) / len2 : 0;
                t = std::clamp(t, 0.0, 1.0);
                const double ex = x0 + t * dx - cx, ey = y0 + t * dy - cy;
                const double d = std::sqrt(ex * ex + ey * ey);
                // Coverage falls off over one pixel at the edge: for w = 1.6, distances up to 0.3
                // are fully covered, 0.8 gives half and 1.3 or more nothing.
                blend(x, y, c, std::clamp(w / 2 + 0.5 - d, 0.0, 1.0));
            }
        }
    }

    // Fills the rings (even-odd) at pixel centres.
    void fill(const std::vector<const Polyline *> &rings, const Rgb &c)
    {
        // Crossings of the current scanline with every edge of every ring.
        std::vector<double> xs;
        for (int y = 0; y < height; ++y) {
            const double cy = y + 0.5;
            xs.clear();
            for (const Polyline *ring : rings) {
                const std::size_t n = ring->lon.size();
                for (std::size_t i = 0; i < n; ++i) {
                    // Each ring is closed implicitly from its last point back to its first.
                    const std::size_t j = (i + 1) % n;
                    const double ya = py(ring->lat[i]), yb = py(ring->lat[j]);
                    // The half-open test counts a vertex shared by two edges once and skips
                    // horizontal edges, so yb - ya is never 0 below.
                    if ((ya <= cy) == (yb <= cy))
                        continue;
                    const double xa = px(ring->lon[i]), xb = px(ring->lon[j]);
                    xs.push_back(xa + (cy - ya) / (yb - ya) * (xb - xa));
                }
            }
            // Sorted crossings pair up into inside spans by the even-odd rule, so holes stay
            // unfilled.
            std::sort(xs.begin(), xs.end());
            for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
                // A pixel is filled when its centre lies within the span: crossings at 2.3 and 5.6
                // fill pixels 2 to 5.
                const int from = std::max(0, static_cast<int>(std::ceil(xs[k] - 0.5)));
                const int to = std::min(width - 1, static_cast<int>(std::floor(xs[k + 1] - 0.5)));
                for (int x = from; x <= to; ++x)
                    blend(x, y, c, 1.0);
            }
        }
    }

    // Two passes: water polygons are filled first, then every line is stroked on top in the colour
    // of its kind, scaled by scale.
    void draw(const Vectors &v, double scale)
    {
        const double east = area.west + area.spanLon, south = area.north - area.spanLat;
        // A margin of three pixels keeps lines just outside the area, whose anti-aliased edges can
        // still reach it.
        const double marginLon = area.spanLon / width * 3, marginLat = area.spanLat / height * 3;
        std::vector<std::vector<const Polyline *>> polygons;
        std::vector<long> polygonIds;
        for (std::size_t i = 0; i < v.lines.size(); ++i) {
            const double *b = &v.box[4 * i];
            if (b[0] > east + marginLon || b[2] < area.west - marginLon ||
                b[1] > area.north + marginLat || b[3] < south - marginLat)
                continue;
            const Polyline &l = v.lines[i];
            // Lines with a negative polygon are only stroked, not filled.
            if (l.polygon < 0)
                continue;
            // A new group starts whenever the polygon id changes, so consecutive rings with the
            // same id become one even-odd fill.
            if (polygonIds.empty() || polygonIds.back() != l.polygon) {
                polygonIds.push_back(l.polygon);
                polygons.emplace_back();
            }
            polygons.back().push_back(&l);
        }
        for (const auto &rings : polygons)
            fill(rings, mapWater);
        for (std::size_t i = 0; i < v.lines.size(); ++i) {
            const double *b = &v.box[4 * i];
            if (b[0] > east + marginLon || b[2] < area.west - marginLon ||
                b[1] > area.north + marginLat || b[3] < south - marginLat)
                continue;
            const Polyline &l = v.lines[i];
            // Black and width 1 remain for a kind with no case below.
            Rgb c{};
            double w = 1;
            switch (l.kind) {
            case VectorKind::Coast:
                c = {36, 78, 148};
                w = 1.6;
                break;
            case VectorKind::Lake:
                c = {54, 108, 188};
                w = 1.3;
                break;
            case VectorKind::River:
                c = {70, 130, 210};
                w = 1.1;
                break;
            case VectorKind::Border:
                c = {150, 64, 150};
                w = 1.3;
                break;
            }
            // Pixel width grows or shrinks with the texture size chosen by the caller.
            w *= scale;
            // Only consecutive points are joined; no segment runs from the last point back to the
            // first.
            for (std::size_t k = 0; k + 1 < l.lon.size(); ++k)
                line(px(l.lon[k]), py(l.lat[k]), px(l.lon[k + 1]), py(l.lat[k + 1]), w, c);
        }
    }

    int width, height;
    Area area;
    std::vector<unsigned char> rgb;
};

// Renders a texture of the area from the heights at its pixel centres (with a border of one
// pixel; `height` gives the original height, below 0 under water).
Canvas render(Style style, const Area &area, int width, int height,
              const std::function<double(double lon, double lat)> &heightAt, const Vectors *vectors)
{
    // One extra pixel on each side so that slopes at the texture's edges use real neighbouring
    // heights.
    const int w2 = width + 2, h2 = height + 2;
    std::vector<double> hs(static_cast<std::size_t>(w2) * static_cast<std::size_t>(h2));
    const double stepLon = area.spanLon / width, stepLat = area.spanLat / height;
    for (int y = -1; y <= height; ++y) {
        for (int x = -1; x <= width; ++x)
            hs[static_cast<std::size_t>(y + 1) * w2 + static_cast<std::size_t>(x + 1)] =
                heightAt(area.west + (x + 0.5) * stepLon, area.north - (y + 0.5) * stepLat);
    }
    auto at = [&](int y, int x) {
        return hs[static_cast<std::size_t>(y + 1) * w2 + static_cast<std::size_t>(x + 1)];
    };
    // One cosine at the area's middle latitude converts longitude steps to metres: at 60 degrees,
    // a step of 1/256 degree is about 217 m east-west.
    const double cosLat = std::cos((area.north - area.spanLat / 2) * M_PI / 180.0);
    const double metresX = stepLon * METRES_PER_DEGREE * cosLat;
    const double metresY = stepLat * METRES_PER_DEGREE;
    // Light from the north-west, 45 degrees up; x east, y north, z up.
    const double lx = -0.5, ly = 0.5, lz = std::sqrt(0.5);
    // Contours: every 200 m, every fifth stronger, where a pixel is small enough to show them.
    const double interval = 200;

    Canvas canvas(width, height, area);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double h = at(y, x);
            // Water counts as sea level for shading and contours, so sea and lake floors neither
            // shade nor draw contours.
            const double land = std::max(0.0, h);
            auto landAt = [&](int yy, int xx) { return std::max(0.0, at(yy, xx)); };
            // Central differences over two pixels, exaggerated threefold; dzdy is north minus
            // south, matching y pointing north.
            const double dzdx =
                (landAt(y, x + 1) - landAt(y, x - 1)) / (2 * metresX) * SHADE_EXAGGERATION;
            const double dzdy =
                (landAt(y - 1, x) - landAt(y + 1, x)) / (2 * metresY) * SHADE_EXAGGERATION;
            // Length of the surface normal (-dzdx, -dzdy, 1), which is normalised below.
            const double norm = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1);
            // Lambert lighting divided by the flat value lz, so flat ground gives 1, slopes facing
            // the north-west light up to about 1.41 and those facing away 0.
            const double light = std::max(0.0, (-dzdx * lx - dzdy * ly + lz) / norm) / lz;
            // A height of exactly 0 counts as water.
            const bool wet = h <= 0;
            Rgb c{};
            if (style == Style::Map) {
                if (wet) {
                    c = mapWater;
                } else {
                    c = ramp(mapStops, land);
                    // Map shading is mild: flat ground gives a factor of 1 and the clamp keeps it
                    // between 0.7 and 1.05.
                    const double f = std::clamp(0.86 + 0.14 * light, 0.7, 1.05);
                    c = {c.r * f, c.g * f, c.b * f};
                    // 200 m bands; a contour is drawn where the band differs from the right or
                    // lower neighbour: 390 m beside 410 m crosses from band 1 to 2.
                    const long band = std::lround(std::floor(land / interval));
                    const long right = std::lround(std::floor(landAt(y, x + 1) / interval));
                    const long below = std::lround(std::floor(landAt(y + 1, x) / interval));
                    // Contours are drawn only when a pixel spans less than 400 m north-south.
                    if ((band != right || band != below) && metresY < 400) {
                        const long upper = std::max({band, right, below});
                        // The higher band picks the colour: crossing into band 5 (1000 m) gives
                        // the index colour.
                        c = mix(c, upper % 5 == 0 ? indexContour : contour, 0.8);
                    }
                }
            } else {
                if (wet) {
                    c = ramp(depthStops, h);
                } else {
                    c = ramp(tintStops, land);
                    // Relief shading is stronger than the map's: flat ground is 1, and the clamp
                    // keeps the factor between 0.25 and 1.3.
                    const double f = std::clamp(0.42 + 0.58 * light, 0.25, 1.3);
                    c = {c.r * f, c.g * f, c.b * f};
                }
            }
            // Pixels are written directly, not blended, since each is coloured once.
            unsigned char *p = &canvas.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = channel(c.r);
            p[1] = channel(c.g);
            p[2] = channel(c.b);
        }
    }
    // Vectors are drawn on Map and Overview; map line widths scale with texture size, 0.8 at 128
    // pixels and capped at 1 from 180 pixels up.
    if (vectors && style != Style::Relief)
        canvas.draw(*vectors, style == Style::Overview ? 0.8 : std::min(1.0, width / 256.0 + 0.3));
    return canvas;
}

// remove() deletes files and empty directories; a non-zero result stops the walk.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

// FTW_DEPTH visits a directory's entries before the directory itself, so each is empty when
// removed; FTW_PHYS removes symbolic links without following them. Errors, including a missing
// path, are ignored.
void removeTree(const std::string &path)
{
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// stat follows symbolic links, so a dangling link counts as absent.
bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An existing DATAROOT is replaced only when it is empty or a region written before.
bool replaceable(const std::string &root)
{
    struct stat st {};
    // A root that does not exist can simply be created.
    if (::stat(root.c_str(), &st) != 0)
        return true;
    if (!S_ISDIR(st.st_mode))
        return false;
    // A region.env marks a directory written here before.
    if (exists(root + "/region.env"))
        return true;
    // rmdir succeeds only on an empty directory, and that directory is then already gone; any
    // other directory is refused.
    return ::rmdir(root.c_str()) == 0 || errno == ENOENT;
}

// Degrees and minutes with zero seconds for each axis: 7530 and 2730 minutes give
// "125:30:0,45:30:0".
std::string minutesText(long lonMinutes, long latMinutes)
{
    return std::to_string(lonMinutes / 60) + ":" + std::to_string(lonMinutes % 60) + ":0," +
           std::to_string(latMinutes / 60) + ":" + std::to_string(latMinutes % 60) + ":0";
}

// An image layer: three bands (or one, as grey) sampled like the elevation.
struct Imagery {
    // Band b reads raster band b + 1 of the same file.
    ElevationSource band[3];
    // Number of usable bands: 0 without imagery, otherwise 1 (grey) or 3.
    int bands = 0;

    bool open(const std::string &path, const Area &area, std::string &error)
    {
        for (int b = 0; b < 3; ++b) {
            std::string e;
            // A missing first band is an error; a missing later band ends the loop with the bands
            // read so far.
            if (!band[b].open({path}, e, b + 1)) {
                if (b == 0) {
                    error = e;
                    return false;
                }
                break;
            }
            // Each band loads only the given area, so pixels outside it are not available later.
            if (!band[b].load(area.west, area.north - area.spanLat, area.west + area.spanLon,
                              area.north, error))
                return false;
            bands = b + 1;
        }
        // With two bands only the first is used, as grey.
        if (bands == 2)
            bands = 1;
        return true;
    }
    // False where the image has nothing.
    bool at(double lon, double lat, unsigned char *rgb) const
    {
        for (int b = 0; b < 3; ++b) {
            // With fewer than three bands the first band supplies all three channels.
            const Sample s = band[bands == 3 ? b : 0].at(lon, lat);
            if (s.state != Sample::Valid)
                return false;
            // Values are rounded and clamped to 0..255.
            rgb[b] = channel(s.height);
        }
        return true;
    }
};

} // namespace

// Returns an empty string when the options are usable, otherwise the first problem as a message.
std::string checkOptions(const Options &o)
{
    if (o.dem.empty())
        return "no elevation data (--dem)";
    if (o.tileMinutes < 1 || o.tileMinutes > 600)
        return "tile minutes from 1 to 600";
    if (o.columns < 1 || o.rows < 1 || o.columns > 1000 || o.rows > 1000)
        return "from 1 to 1000 tile columns and rows";
    if (o.samples < 2 || o.samples > 4096)
        return "samples per tile from 2 to 4096";
    if (o.nwLonSeconds % 60 != 0 || o.nwLatSeconds % 60 != 0)
        return "the corner must lie on whole arc-minutes";
    // Longitude seconds are positive to the west, so the east edge is the corner minus the
    // region's width in seconds.
    const long east = o.nwLonSeconds - static_cast<long>(o.columns) * o.tileMinutes * 60;
    const long south = o.nwLatSeconds - static_cast<long>(o.rows) * o.tileMinutes * 60;
    if (o.nwLonSeconds > 180 * 3600 || east < -180 * 3600 || o.nwLatSeconds > 90 * 3600 ||
        south < -90 * 3600)
        return "the region lies outside the world";
    // The same count as the sampled grid, border included: 100 x 100 tiles of 401 samples give
    // 40003 posts per side, about 1.6e9 in all, and are refused.
    const double posts = (static_cast<double>(o.columns) * (o.samples - 1) + 3) *
                         (static_cast<double>(o.rows) * (o.samples - 1) + 3);
    if (posts > MAX_POSTS)
        return "the region has too many elevation posts (fewer tiles or samples)";
    if (o.textureSide < 1 || o.textureSide > 4096 || o.thumbSide < 1 || o.thumbSide > 4096)
        return "texture sides from 1 to 4096";
    // The URL is written inside a quoted string in region.iv without escaping.
    if (o.sceneURL.find_first_of("\"\\\n") != std::string::npos)
        return "the scene URL may not hold quotes, backslashes or line feeds";
    // The product is tested only after cellPixels is known to be within 1..200.
    if (o.cellPixels < 1 || o.cellPixels > 200 || o.columns * o.cellPixels > 8192 ||
        o.rows * o.cellPixels > 8192)
        return "map cells from 1 to 200 pixels, the map at most 8192 pixels across";
    return "";
}

// Returns 0 on success and 1 on failure; report is filled on success and also when uncovered posts
// stop the run.
int writeRegion(const std::string &rootIn, const Options &o, ElevationReport *report)
{
    const std::string problem = checkOptions(o);
    if (!problem.empty()) {
        std::fprintf(stderr, "mkregion: %s\n", problem.c_str());
        return 1;
    }
    std::string root = rootIn;
    // Trailing slashes are dropped so that the temporary and old folders lie beside the root, not
    // inside it; "/" alone is kept.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!replaceable(root)) {
        std::fprintf(stderr, "mkregion: %s exists and is not a region written by mkregion\n",
                     root.c_str());
        return 1;
    }

    const int n = o.samples;
    const double tileDegrees = o.tileMinutes / 60.0;
    // The region in degrees, east and north positive.
    const double west = -o.nwLonSeconds / 3600.0, north = o.nwLatSeconds / 3600.0;
    const double east = west + o.columns * tileDegrees, south = north - o.rows * tileDegrees;
    // Degrees between posts: 30-minute tiles of 257 samples give 0.5 / 256 degree.
    const double postDegrees = tileDegrees / (n - 1);

    // Elevation: every post of the region and the border around it.
    ElevationSource source;
    std::string error;
    // One whole tile beyond each side is loaded, covering the border posts and the thumbnails of
    // the surrounding ring of tiles.
    if (!source.open(o.dem, error) ||
        !source.load(west - tileDegrees, south - tileDegrees, east + tileDegrees,
                     north + tileDegrees, error)) {
        std::fprintf(stderr, "mkregion: %s\n", error.c_str());
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };
    auto started = Clock::now();
    Grid grid;
    // 4 columns of 257 samples give 4 x 256 + 3 = 1027 posts: 1025 in the region and one border
    // post at each side.
    grid.width = o.columns * (n - 1) + 3;
    grid.height = o.rows * (n - 1) + 3;
    grid.h.assign(static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height), 0);
    std::vector<char> missing(grid.h.size(), 0);
    ElevationReport r;
    // Minimum lon and lat, then maximum lon and lat, starting inverted so that the first uncovered
    // post sets all four.
    double uncoveredBox[4] = {1e9, 1e9, -1e9, -1e9};
    const long tiles = static_cast<long>(o.columns) * o.rows;
    {
        Progress progress("elevation", tiles, o.quiet);
        for (int gy = 0; gy < grid.height; ++gy) {
            // Each post at i x span / (n - 1) from the tile corner, so that a tile's last post
            // lies exactly on the edge its neighbour starts with.
            const int py = gy - 1;
            const double lat =
                (o.nwLatSeconds - static_cast<double>(py / (n - 1)) * o.tileMinutes * 60 -
                 (py % (n - 1)) * (o.tileMinutes * 60.0) / (n - 1)) /
                3600.0;
            for (int gx = 0; gx < grid.width; ++gx) {
                const int px = gx - 1;
                // Negated like the corner, giving east-positive degrees.
                const double lon =
                    -(o.nwLonSeconds - static_cast<double>(px / (n - 1)) * o.tileMinutes * 60 -
                      (px % (n - 1)) * (o.tileMinutes * 60.0) / (n - 1)) /
                    3600.0;
                const Sample s = source.at(lon, lat);
                // Border posts are sampled and filled but never counted in the report.
                const bool inRegion =
                    gy >= 1 && gx >= 1 && gy < grid.height - 1 && gx < grid.width - 1;
                const std::size_t i = static_cast<std::size_t>(gy) * grid.width + gx;
                if (s.state == Sample::Valid) {
                    grid.h[i] = static_cast<float>(s.height);
                    continue;
                }
                // No-data and uncovered posts are both marked and later filled the same way.
                missing[i] = 1;
                if (!inRegion)
                    continue;
                if (s.state == Sample::NoData) {
                    ++r.noDataFilled;
                } else {
                    ++r.uncovered;
                    uncoveredBox[0] = std::min(uncoveredBox[0], lon);
                    uncoveredBox[1] = std::min(uncoveredBox[1], lat);
                    uncoveredBox[2] = std::max(uncoveredBox[2], lon);
                    uncoveredBox[3] = std::max(uncoveredBox[3], lat);
                }
            }
            // Completed rows of tiles so far, capped at the total because the southern border row
            // would count one more.
            if (gy > 1)
                progress.update(std::min(tiles, static_cast<long>((gy - 1) / (n - 1)) * o.columns));
        }
        progress.update(tiles);
    }
    // Region posts only, without the border.
    r.posts = static_cast<long>(o.columns * (n - 1) + 1) * (o.rows * (n - 1) + 1);
    if (r.uncovered > 0) {
        const std::string part = degreesText(uncoveredBox[0], 'E', 'W') + " to " +
                                 degreesText(uncoveredBox[2], 'E', 'W') + ", " +
                                 degreesText(uncoveredBox[1], 'N', 'S') + " to " +
                                 degreesText(uncoveredBox[3], 'N', 'S');
        // Without --fill-uncovered nothing has been written yet, so the run stops here.
        if (!o.fillUncovered) {
            std::fprintf(stderr,
                         "mkregion: the elevation data does not cover %s (%ld of %ld posts); "
                         "--fill-uncovered fills them as no-data\n",
                         part.c_str(), r.uncovered, r.posts);
            if (report)
                *report = r;
            return 1;
        }
        std::fprintf(stderr,
                     "mkregion: warning: the elevation data does not cover %s (%ld of %ld "
                     "posts): filled as no-data\n",
                     part.c_str(), r.uncovered, r.posts);
    }
    fillMissing(grid, missing);
    // Swapping with an empty vector releases the flags' memory.
    std::vector<char>().swap(missing);
    r.samplingSeconds = seconds(started);
    // The border is not part of the region's files: it is counted from the posts inside.
    for (int gy = 1; gy < grid.height - 1; ++gy) {
        for (int gx = 1; gx < grid.width - 1; ++gx) {
            const float v = grid.at(gy, gx);
            if (v < 0)
                ++r.clampedBelow;
            else if (v > 65535)
                ++r.clampedAbove;
        }
    }
    if (!o.quiet) {
        std::fprintf(stderr, "mkregion: %ld posts; %ld without data filled", r.posts,
                     r.noDataFilled);
        if (r.uncovered > 0)
            std::fprintf(stderr, ", %ld uncovered filled", r.uncovered);
        std::fprintf(stderr, "; %ld clamped to 0, %ld clamped to 65535\n", r.clampedBelow,
                     r.clampedAbove);
    } else if (r.clampedAbove > 0) {
        std::fprintf(stderr, "mkregion: %ld posts above 65535 clamped\n", r.clampedAbove);
    }

    Vectors vectors;
    if (!o.vectors.empty() &&
        !readVectors(o.vectors, west - tileDegrees, south - tileDegrees, east + tileDegrees,
                     north + tileDegrees, vectors.lines, error)) {
        std::fprintf(stderr, "mkregion: %s\n", error.c_str());
        return 1;
    }
    // Always run, even with no vectors, so that box matches lines.
    vectors.index();

    Imagery imagery;
    // The imagery covers the region plus one tile all round, for the thumbnails of the ring.
    if (!o.imagery.empty() &&
        !imagery.open(o.imagery,
                      {west - tileDegrees, north + tileDegrees, east - west + 2 * tileDegrees,
                       north - south + 2 * tileDegrees},
                      error)) {
        std::fprintf(stderr, "mkregion: %s\n", error.c_str());
        return 1;
    }

    std::vector<featureservice::Feature> features;
    // Features are read before anything is written, so a bad file leaves the root untouched.
    if (!o.features.empty() && !loadFeatures(o.features, features, error)) {
        std::fprintf(stderr, "mkregion: %s\n", error.c_str());
        return 1;
    }

    // Everything is written into a temporary folder beside the root and moved into place.
    const std::string tmp = root + ".partial." + std::to_string(::getpid());
    removeTree(tmp);
    const std::string size = std::to_string(o.tileMinutes);
    const std::string demDir = tmp + "/DEM/" + size + "/";
    bool ok = makeDirs(demDir);
    // Creation stops at the first failure, since ok short-circuits.
    for (const char *layer : LAYER_KEYS)
        ok = ok && makeDirs(tmp + "/Textures/" + layer + "/" + size + "/thumbs");
    // Removes the partial folder; the existing root is not touched.
    auto fail = [&]() {
        removeTree(tmp);
        return 1;
    };
    if (!ok)
        return fail();

    const long tileSeconds = static_cast<long>(o.tileMinutes) * 60;
    // Tile names come from the tile's north-west corner in arc-seconds, west positive as in the
    // options; col or row -1 gives the ring tile one tile further out.
    auto cornerName = [&](int col, int row) {
        return GeoPoint(static_cast<std::int32_t>(o.nwLonSeconds - col * tileSeconds),
                        static_cast<std::int32_t>(o.nwLatSeconds - row * tileSeconds), 0)
            .toString();
    };
    started = Clock::now();
    {
        Progress progress("tiles", tiles, o.quiet);
        // One buffer of n x n heights is reused for every tile.
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(n) *
                                           static_cast<std::size_t>(n));
        for (int row = 0; row < o.rows && ok; ++row) {
            for (int col = 0; col < o.columns && ok; ++col) {
                // Profile i runs along post column i (west to east), each from south to north.
                for (int i = 0; i < n; ++i) {
                    for (int j = 0; j < n; ++j) {
                        const float v =
                            grid.at(row * (n - 1) + (n - 1 - j) + 1, col * (n - 1) + i + 1);
                        // Heights are clamped to 0..65535 and rounded: -12.4 gives 0 and 1234.6
                        // gives 1235.
                        samples[static_cast<std::size_t>(i) * n + j] = static_cast<std::uint16_t>(
                            std::lround(std::clamp(static_cast<double>(v), 0.0, 65535.0)));
                    }
                }
                const std::string name = cornerName(col, row);
                const auto dwv = regionfiles::dwvTile(n, samples);
                // An empty dwv tile counts as failure; the dem tile is written first and the dwv
                // only if that succeeds.
                ok = !dwv.empty() &&
                     writeVector(demDir + name + ".dem", regionfiles::demTile(n, samples)) &&
                     writeVector(demDir + name + ".dwv", dwv);
                progress.update(static_cast<long>(row) * o.columns + col + 1);
            }
        }
    }
    if (!ok)
        return fail();
    r.elevationTileSeconds = seconds(started);

    // Heights anywhere in the region from the posts; beyond it (the thumbnails of the ring of
    // tiles around the region) from the source itself.
    const auto heightAt = [&](double lon, double lat) {
        const double x = (lon - west) / postDegrees, y = (north - lat) / postDegrees;
        if (x >= -1 && y >= -1 && x <= grid.width - 2 && y <= grid.height - 2)
            return grid.interpolate(y, x);
        const Sample s = source.at(lon, lat);
        return s.state == Sample::Valid ? s.height : 0.0;
    };
    auto tileArea = [&](int col, int row) {
        // Works for col and row -1 and columns or rows, which are the ring around the region.
        return Area{west + col * tileDegrees, north - row * tileDegrees, tileDegrees, tileDegrees};
    };
    // The SAT layer: the imagery where it has pixels, the shaded relief elsewhere and without it.
    auto layerImage = [&](int layer, const Area &area, int side) {
        if (layer == 0)
            return render(Style::Map, area, side, side, heightAt, &vectors);
        Canvas c = render(Style::Relief, area, side, side, heightAt, nullptr);
        if (layer == 1 && imagery.bands > 0) {
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    unsigned char px[3];
                    if (imagery.at(area.west + (x + 0.5) * area.spanLon / side,
                                   area.north - (y + 0.5) * area.spanLat / side, px))
                        std::memcpy(&c.rgb[(static_cast<std::size_t>(y) * side + x) * 3], px, 3);
                }
            }
        }
        return c;
    };
    {
        Progress progress("layers", tiles, o.quiet);
        for (int row = 0; row < o.rows && ok; ++row) {
            for (int col = 0; col < o.columns && ok; ++col) {
                const std::string name = cornerName(col, row);
                for (int layer = 0; layer < 3 && ok; ++layer) {
                    const auto layerStart = Clock::now();
                    // Layers are rendered, encoded and written in order, stopping at the first
                    // failure.
                    const Canvas c = layerImage(layer, tileArea(col, row), o.textureSide);
                    const std::string base =
                        tmp + "/Textures/" + LAYER_KEYS[layer] + "/" + size + "/" + name;
                    const auto twv =
                        tilecodec::makeTwv(o.textureSide, o.textureSide, c.rgb.data(), 85);
                    ok = !twv.empty() &&
                         writePPM(base + ".ppm", o.textureSide, o.textureSide, c.rgb) &&
                         writeVector(base + ".twv", twv);
                    // Per-layer time includes rendering, encoding and writing both files.
                    r.layerSeconds[layer] += seconds(layerStart);
                }
                progress.update(static_cast<long>(row) * o.columns + col + 1);
            }
        }
    }
    if (!ok)
        return fail();
    {
        // The region and the ring of tiles around it: 4 x 3 tiles give 6 x 5 = 30 thumbnail sets.
        const long ring = static_cast<long>(o.columns + 2) * (o.rows + 2);
        Progress progress("thumbnails", ring, o.quiet);
        long done = 0;
        for (int row = -1; row <= o.rows && ok; ++row) {
            for (int col = -1; col <= o.columns && ok; ++col) {
                for (int layer = 0; layer < 3 && ok; ++layer) {
                    const Canvas c = layerImage(layer, tileArea(col, row), o.thumbSide);
                    // Thumbnails are written only as PPM.
                    ok = writePPM(tmp + "/Textures/" + LAYER_KEYS[layer] + "/" + size + "/thumbs/" +
                                      cornerName(col, row) + ".ppm",
                                  o.thumbSide, o.thumbSide, c.rgb);
                }
                progress.update(++done);
            }
        }
    }
    if (!ok)
        return fail();

    // The control centre's map: the region's relief with its coastlines, cellPixels per tile.
    const Canvas map = render(Style::Overview, {west, north, east - west, north - south},
                              o.columns * o.cellPixels, o.rows * o.cellPixels, heightAt, &vectors);
    if (!regionfiles::writeXPM(tmp + "/map.xpm", map.width, map.height, map.rgb)) {
        std::fprintf(stderr, "mkregion: cannot write %s/map.xpm\n", tmp.c_str());
        return fail();
    }

    // A block to show first: up to 3 x 2 tiles where the relief is strongest and land is most.
    const int selCols = std::min(3, o.columns), selRows = std::min(2, o.rows);
    std::vector<double> score(static_cast<std::size_t>(tiles), 0);
    for (int row = 0; row < o.rows; ++row) {
        for (int col = 0; col < o.columns; ++col) {
            double lo = 1e9, hi = -1e9, land = 0, count = 0;
            // A stride of (n - 1) / 16 reads about 17 posts per axis: n = 257 gives rows 0, 16,
            // ..., 256; below 17 samples every post is read.
            for (int j = 0; j < n; j += std::max(1, (n - 1) / 16)) {
                for (int i = 0; i < n; i += std::max(1, (n - 1) / 16)) {
                    const double v = grid.at(row * (n - 1) + j + 1, col * (n - 1) + i + 1);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    land += v > 0;
                    ++count;
                }
            }
            // Relief range above sea level plus 1, times the land fraction: an all-sea tile scores
            // 0, and heights from 100 to 900 on three-quarters land score 801 x 0.75 = 600.75.
            score[static_cast<std::size_t>(row) * o.columns + col] =
                (std::max(0.0, hi) - std::max(0.0, lo) + 1) * (land / count);
        }
    }
    int bestCol = 0, bestRow = 0;
    double best = -1;
    // Every placement of the block is tried; ties keep the first found, and best starting at -1
    // ensures one is always chosen even when all scores are 0.
    for (int row = 0; row + selRows <= o.rows; ++row) {
        for (int col = 0; col + selCols <= o.columns; ++col) {
            double s = 0;
            for (int j = 0; j < selRows; ++j)
                for (int i = 0; i < selCols; ++i)
                    s += score[static_cast<std::size_t>(row + j) * o.columns + col + i];
            if (s > best) {
                best = s;
                bestCol = col;
                bestRow = row;
            }
        }
    }

    std::ostringstream env;
    env << "# The control centre's settings for this region (written by mkregion).\n"
        << "GIS_MAP_CHSIZE=" << o.tileMinutes << "\n"
        << "GIS_MAP_CHHPIX=" << o.cellPixels << "\n"
        << "GIS_MAP_CHVPIX=" << o.cellPixels << "\n";
    // The corner lines are written only on whole degrees; otherwise region.env has no corner.
    if (o.nwLonSeconds % 3600 == 0 && o.nwLatSeconds % 3600 == 0) {
        env << "GIS_MAP_NWLON=" << o.nwLonSeconds / 3600 << "\n"
            << "GIS_MAP_NWLAT=" << o.nwLatSeconds / 3600 << "\n";
    } else {
        std::fputs("mkregion: warning: the control centre places its map on whole degrees; "
                   "this corner is not one, so region.env leaves the corner out\n",
                   stderr);
    }
    env << "# The block of tiles shown first: column, row, columns, rows.\n"
        << "GIS_REGION_SELECT=" << bestCol << "," << bestRow << "," << selCols << "," << selRows
        << "\n";
    const std::string envText = env.str();
    if (!regionfiles::writeBytes(tmp + "/region.env", envText.data(), envText.size()))
        return fail();

    if (!o.sceneURL.empty()) {
        // The scene of the whole region as a file, listing every layer.
        const long lonM = o.nwLonSeconds / 60, latM = o.nwLatSeconds / 60;
        std::ostringstream iv;
        iv << "#Inventor V2.1 ascii\n\nSelection {\n    ShapeHints { creaseAngle 3.1416 }\n";
        // The text goes inside quotes unescaped; the URL was checked for quotes, backslashes and
        // line feeds.
        auto tag = [&](const char *name, const std::string &text) {
            iv << "    DEF " << name << " Info { string \"" << text << "\" }\n";
        };
        tag("GIS_Root", o.sceneURL);
        tag("GIS_Origin", minutesText(lonM, latM) + " 0");
        // From the north-west corner to the south-east one.
        tag("GIS_Bounds", minutesText(lonM, latM) + " " +
                              minutesText(lonM - static_cast<long>(o.columns) * o.tileMinutes,
                                          latM - static_cast<long>(o.rows) * o.tileMinutes));
        tag("GIS_Scale", "12000 12000 5");
        tag("GIS_Texture", "MAP,Map");
        tag("GIS_Texture", o.imagery.empty() ? "SAT,Shaded relief" : "SAT,Imagery");
        tag("GIS_Texture", "RELIEF,Shaded relief");
        // One terrain entry per tile, named by its north-west corner and size in minutes.
        for (int row = 0; row < o.rows; ++row)
            for (int col = 0; col < o.columns; ++col)
                tag("GIS_Terrain", minutesText(lonM - static_cast<long>(col) * o.tileMinutes,
                                               latM - static_cast<long>(row) * o.tileMinutes) +
                                       " " + std::to_string(o.tileMinutes) + " 0.800000 512");
        iv << "}\n";
        const std::string text = iv.str();
        if (!regionfiles::writeBytes(tmp + "/region.iv", text.data(), text.size()))
            return fail();
    }

    if (!o.features.empty() &&
        !featureservice::writeDatabase(tmp + "/features.db", features, error)) {
        std::fprintf(stderr, "mkregion: %s\n", error.c_str());
        return fail();
    }

    // Into place: the old region (if any) aside, the new one in, the old one removed.
    const std::string old = root + ".old." + std::to_string(::getpid());
    // False when replaceable removed an empty root, so no old folder is made then.
    const bool hadOld = exists(root);
    if (hadOld && ::rename(root.c_str(), old.c_str()) != 0) {
        std::fprintf(stderr, "mkregion: cannot replace %s: %s\n", root.c_str(),
                     std::strerror(errno));
        return fail();
    }
    // If the new region cannot be moved in, the old one is moved back before the partial folder is
    // removed.
    if (::rename(tmp.c_str(), root.c_str()) != 0) {
        std::fprintf(stderr, "mkregion: cannot move the region to %s: %s\n", root.c_str(),
                     std::strerror(errno));
        if (hadOld)
            ::rename(old.c_str(), root.c_str());
        return fail();
    }
    // The old region is removed only after the new one is in place.
    if (hadOld)
        removeTree(old);
    if (report)
        *report = r;
    // The settings go to standard output; all messages above go to standard error.
    if (!o.quiet)
        std::printf("%s", envText.c_str());
    return 0;
}

} // namespace region
