// Sample region: terrain function, layer rendering and the files of the server layout.
#include "tools/mksample/SampleRegion.h"

#include "platform/tilecodec/TileEncoder.h"
#include "tools/mksample/FractalTerrain.h"
#include "tools/mksample/RegionFiles.h"
#include "viewer/gis/GeoPoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sample {

using regionfiles::makeDirs;
using regionfiles::writePPM;
using regionfiles::writeVector;
using regionfiles::writeXPM;

namespace {

// Metres per arc-second along a meridian.
constexpr double METRES_PER_SECOND = 30.87;
// Relief is drawn steeper than it is so that the shading reads at texture resolution.
constexpr double SHADE_EXAGGERATION = 2.0;

double smoothstep(double a, double b, double x)
{
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

struct Rgb {
    double r, g, b;
};

Rgb mix(const Rgb &a, const Rgb &b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

struct Stop {
    double height;
    Rgb colour;
};

Rgb ramp(const Stop *stops, int count, double h)
{
    if (h <= stops[0].height)
        return stops[0].colour;
    for (int i = 1; i < count; ++i) {
        if (h <= stops[i].height)
            return mix(stops[i - 1].colour, stops[i].colour,
                       (h - stops[i - 1].height) / (stops[i].height - stops[i - 1].height));
    }
    return stops[count - 1].colour;
}

// Vegetation to rock to snow, as seen from above.
const Stop satelliteStops[] = {
    {150, {78, 118, 62}},   {350, {98, 136, 70}},    {650, {138, 150, 88}},   {950, {150, 132, 96}},
    {1250, {132, 116, 98}}, {1500, {196, 194, 190}}, {1700, {245, 245, 245}},
};
// The pale tints of a topographic map.
const Stop mapStops[] = {
    {150, {214, 232, 196}},  {500, {236, 236, 200}},  {900, {232, 218, 184}},
    {1300, {222, 204, 178}}, {1700, {240, 238, 236}},
};

const Rgb satelliteWater = {38, 66, 104};
const Rgb mapWater = {166, 206, 238};
const Rgb shoreLine = {64, 112, 172};
const Rgb contour = {178, 128, 86};
const Rgb indexContour = {136, 86, 52};
const Rgb graticule = {122, 152, 206};

enum class Style { Satellite, Map, Overview };

unsigned char channel(double v)
{
    return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

// The elevation samples of one tile with a border of one sample: rows north to south,
// columns west to east, n samples across the tile.
struct TileGrid {
    int n = 0;
    std::vector<float> h;

    float at(int y, int x) const
    {
        return h[static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(n + 2) +
                 static_cast<std::size_t>(x + 1)];
    }
    // Bilinear between samples; (y, x) in sample units, within the border.
    double interpolate(double y, double x) const
    {
        y = std::clamp(y, -1.0, static_cast<double>(n));
        x = std::clamp(x, -1.0, static_cast<double>(n));
        const int y0 = std::min(static_cast<int>(std::floor(y)), n - 1);
        const int x0 = std::min(static_cast<int>(std::floor(x)), n - 1);
        const double ty = y - y0, tx = x - x0;
        const double top = at(y0, x0) + (at(y0, x0 + 1) - at(y0, x0)) * tx;
        const double bottom = at(y0 + 1, x0) + (at(y0 + 1, x0 + 1) - at(y0 + 1, x0)) * tx;
        return top + (bottom - top) * ty;
    }
};

TileGrid tileGrid(int lon0, int lat0, int n, std::uint32_t seed)
{
    TileGrid g;
    g.n = n;
    g.h.resize(static_cast<std::size_t>(n + 2) * static_cast<std::size_t>(n + 2));
    const double span = tileMinutes * 60.0;
    for (int y = -1; y <= n; ++y) {
        // Computed as i x span / (n - 1) so that the last sample lies exactly on the edge
        // that the neighbouring tile starts with.
        const double lat = lat0 - y * span / (n - 1);
        for (int x = -1; x <= n; ++x) {
            const double lon = lon0 - x * span / (n - 1);
            g.h[static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(n + 2) +
                static_cast<std::size_t>(x + 1)] = heightAt(lon, lat, seed);
        }
    }
    return g;
}

// Renders width x height pixels of the area whose north-west corner is (lon0, lat0) and which
// spans spanLon x spanLat arc-seconds; rows north to south, columns west to east. Heights come
// from the tile's samples when `grid` is given (so that texture and mesh agree), otherwise
// from the terrain function.
std::vector<unsigned char> render(Style style, int lon0, int lat0, double spanLon, double spanLat,
                                  int width, int height, std::uint32_t seed,
                                  const TileGrid *grid = nullptr)
{
    // Heights at the pixel centres with a one-pixel border for the slopes.
    const int w2 = width + 2, h2 = height + 2;
    std::vector<float> heights(static_cast<std::size_t>(w2) * static_cast<std::size_t>(h2));
    const double stepLon = spanLon / width, stepLat = spanLat / height;
    for (int y = -1; y <= height; ++y) {
        for (int x = -1; x <= width; ++x) {
            float v = 0;
            if (grid) {
                const double perSample = spanLon / (grid->n - 1);
                v = static_cast<float>(grid->interpolate((y + 0.5) * stepLat / perSample,
                                                         (x + 0.5) * stepLon / perSample));
            } else {
                v = heightAt(lon0 - (x + 0.5) * stepLon, lat0 - (y + 0.5) * stepLat, seed);
            }
            heights[static_cast<std::size_t>(y + 1) * w2 + static_cast<std::size_t>(x + 1)] = v;
        }
    }
    auto at = [&](int y, int x) {
        return static_cast<double>(
            heights[static_cast<std::size_t>(y + 1) * w2 + static_cast<std::size_t>(x + 1)]);
    };
    auto water = [&](int y, int x) { return at(y, x) <= lakeLevel + 0.5; };

    const double cosLat = std::cos((lat0 - spanLat / 2) / 3600.0 * M_PI / 180.0);
    const double metresX = stepLon * METRES_PER_SECOND * cosLat;
    const double metresY = stepLat * METRES_PER_SECOND;
    // Light from the north-west, 45 degrees up; x east, y north, z up.
    const double lx = -0.5, ly = 0.5, lz = std::sqrt(0.5);

    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double h = at(y, x);
            const double dzdx = (at(y, x + 1) - at(y, x - 1)) / (2 * metresX) * SHADE_EXAGGERATION;
            const double dzdy = (at(y - 1, x) - at(y + 1, x)) / (2 * metresY) * SHADE_EXAGGERATION;
            const double norm = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1);
            // 1 on flat ground, darker facing away from the light.
            const double light = std::max(0.0, (-dzdx * lx - dzdy * ly + lz) / norm) / lz;
            Rgb c{};
            const bool wet = water(y, x);
            switch (style) {
            case Style::Satellite:
            case Style::Overview:
                if (wet) {
                    c = satelliteWater;
                } else {
                    c = ramp(satelliteStops, std::size(satelliteStops), h);
                    const double f = std::clamp(0.45 + 0.55 * light, 0.25, 1.3);
                    c = {c.r * f, c.g * f, c.b * f};
                }
                if (style == Style::Satellite) {
                    // Fine mottling, as fields and forest give from above.
                    const double grain =
                        (fractal::latticeValue(lon0 / 3 + x, lat0 / 3 + y, seed + 7) - 0.5) * 10;
                    c = {c.r + grain, c.g + grain, c.b + grain};
                }
                break;
            case Style::Map: {
                if (wet) {
                    const bool shore = !water(y, x - 1) || !water(y, x + 1) || !water(y - 1, x) ||
                                       !water(y + 1, x);
                    c = shore ? shoreLine : mapWater;
                    break;
                }
                c = ramp(mapStops, std::size(mapStops), h);
                const double f = std::clamp(0.88 + 0.12 * light, 0.7, 1.05);
                c = {c.r * f, c.g * f, c.b * f};
                // Contours every 100 m, every fifth one stronger.
                const long band = std::lround(std::floor(h / 100));
                const long right = std::lround(std::floor(at(y, x + 1) / 100));
                const long below = std::lround(std::floor(at(y + 1, x) / 100));
                if (band != right || band != below) {
                    const long upper = std::max({band, right, below});
                    c = upper % 5 == 0 ? indexContour : contour;
                }
                // Graticule every 5 minutes inside the area.
                const double minuteX = (x + 1) * stepLon / 60, minuteY = (y + 1) * stepLat / 60;
                const bool lineX =
                    x + 1 < width && std::floor(minuteX / 5) != std::floor(x * stepLon / 60 / 5);
                const bool lineY =
                    y + 1 < height && std::floor(minuteY / 5) != std::floor(y * stepLat / 60 / 5);
                if (lineX || lineY)
                    c = mix(c, graticule, 0.6);
                break;
            }
            }
            unsigned char *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = channel(c.r);
            p[1] = channel(c.g);
            p[2] = channel(c.b);
        }
    }
    return rgb;
}

std::string cornerName(int lonSeconds, int latSeconds)
{
    return GeoPoint(lonSeconds, latSeconds, 0).toString();
}

} // namespace

float heightAt(double lonSeconds, double latSeconds, std::uint32_t seed)
{
    // Noise coordinates count 3-arc-second samples from 90 N and 180 W, so that every
    // block of the world has its own terrain and sub-regions agree with the whole.
    const double r = (324000.0 - latSeconds) / 3.0;
    const double c = (648000.0 - lonSeconds) / 3.0;
    // Large-scale lowlands (with lakes) and uplands, mountains on the highest uplands.
    const double macro = smoothstep(0.35, 0.8,
                                    0.7 * fractal::valueNoise(r / 1500, c / 1500, seed + 101) +
                                        0.3 * fractal::valueNoise(r / 500, c / 500, seed + 202));
    const double relief = (fractal::heightAt(r, c, seed) - 200.0) / 1400.0;
    const double mountains = smoothstep(0.5, 0.95, macro);
    const double h = 80 + 300 * macro + 80 * relief + mountains * 1300 * relief;
    return static_cast<float>(std::max(static_cast<double>(lakeLevel), std::floor(h + 0.5)));
}

namespace {

std::vector<std::uint16_t> samplesOf(const TileGrid &g)
{
    const int n = g.n;
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    // Profile i runs along column i (west to east), each from south to north.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            samples[static_cast<std::size_t>(i) * n + j] =
                static_cast<std::uint16_t>(std::clamp(g.at(n - 1 - j, i), 0.0f, 65535.0f));
    }
    return samples;
}

} // namespace

std::vector<std::uint16_t> tileSamples(int lonSeconds, int latSeconds, int n, std::uint32_t seed)
{
    return samplesOf(tileGrid(lonSeconds, latSeconds, n, seed));
}

std::vector<unsigned char> renderSatellite(int lonSeconds, int latSeconds, int side,
                                           std::uint32_t seed)
{
    const double span = tileMinutes * 60.0;
    return render(Style::Satellite, lonSeconds, latSeconds, span, span, side, side, seed);
}

std::vector<unsigned char> renderMap(int lonSeconds, int latSeconds, int side, std::uint32_t seed)
{
    const double span = tileMinutes * 60.0;
    return render(Style::Map, lonSeconds, latSeconds, span, span, side, side, seed);
}

std::string checkOptions(const Options &o)
{
    if (o.nwLonDegrees < -180 || o.nwLonDegrees > 180 || o.nwLatDegrees < -89 ||
        o.nwLatDegrees > 90)
        return "corner outside the world";
    if (o.gridColumns < 1 || o.gridRows < 1 || o.gridColumns > 240 || o.gridRows > 240)
        return "grid of 1 to 240 columns and rows";
    if (o.firstColumn < 0 || o.firstRow < 0 || o.columns < 0 || o.rows < 0 ||
        o.firstColumn + o.columns > o.gridColumns || o.firstRow + o.rows > o.gridRows)
        return "region outside the grid";
    if (o.samples < 2 || o.samples > 2401)
        return "samples per tile from 2 to 2401";
    if (o.textureSide < 1 || o.textureSide > 4096 || o.thumbSide < 1 || o.thumbSide > 4096)
        return "texture sides from 1 to 4096";
    if (o.cellPixels < 1 || o.cellPixels > 200)
        return "cell pixels from 1 to 200";
    return "";
}

int writeRegion(const std::string &root, const Options &o)
{
    const std::string problem = checkOptions(o);
    if (!problem.empty()) {
        std::fprintf(stderr, "mksample: %s\n", problem.c_str());
        return 1;
    }
    const std::string size = std::to_string(tileMinutes);
    const std::string demDir = root + "/DEM/" + size + "/";
    const char *const layers[2] = {"MAP", "SAT"};
    if (!makeDirs(demDir))
        return 1;
    for (const char *layer : layers) {
        if (!makeDirs(root + "/Textures/" + layer + "/" + size + "/thumbs"))
            return 1;
    }
    const int lonNW = o.nwLonDegrees * 3600, latNW = o.nwLatDegrees * 3600;
    const int step = tileMinutes * 60;

    for (int row = o.firstRow; row < o.firstRow + o.rows; ++row) {
        for (int col = o.firstColumn; col < o.firstColumn + o.columns; ++col) {
            const int lon = lonNW - col * step, lat = latNW - row * step;
            const std::string name = cornerName(lon, lat);

            const TileGrid grid = tileGrid(lon, lat, o.samples, o.seed);
            const std::vector<std::uint16_t> samples = samplesOf(grid);
            if (!writeVector(demDir + name + ".dem", regionfiles::demTile(o.samples, samples)) ||
                !writeVector(demDir + name + ".dwv", regionfiles::dwvTile(o.samples, samples)))
                return 1;

            for (const char *layer : layers) {
                const std::vector<unsigned char> rgb =
                    render(layer[0] == 'M' ? Style::Map : Style::Satellite, lon, lat, step, step,
                           o.textureSide, o.textureSide, o.seed, &grid);
                const std::string base = root + "/Textures/" + layer + "/" + size + "/" + name;
                if (!writePPM(base + ".ppm", o.textureSide, o.textureSide, rgb) ||
                    !writeVector(base + ".twv",
                                 tilecodec::makeTwv(o.textureSide, o.textureSide, rgb.data(), 85)))
                    return 1;
            }
        }
    }

    // Thumbnails for the tiles and the ring around them: the aprons of edge tiles show the
    // neighbours outside the selection.
    for (int row = o.firstRow - 1; row <= o.firstRow + o.rows; ++row) {
        for (int col = o.firstColumn - 1; col <= o.firstColumn + o.columns; ++col) {
            if (o.rows == 0 || o.columns == 0)
                break;
            const int lon = lonNW - col * step, lat = latNW - row * step;
            const std::string name = cornerName(lon, lat);
            for (const char *layer : layers) {
                const std::vector<unsigned char> rgb =
                    layer[0] == 'M' ? renderMap(lon, lat, o.thumbSide, o.seed)
                                    : renderSatellite(lon, lat, o.thumbSide, o.seed);
                if (!writePPM(root + "/Textures/" + layer + "/" + size + "/thumbs/" + name + ".ppm",
                              o.thumbSide, o.thumbSide, rgb))
                    return 1;
            }
        }
    }

    const int width = o.gridColumns * o.cellPixels, height = o.gridRows * o.cellPixels;
    const std::vector<unsigned char> map =
        render(Style::Overview, lonNW, latNW, o.gridColumns * step, o.gridRows * step, width,
               height, o.seed);
    const std::string mapPath = o.mapPath.empty() ? root + "/map.xpm" : o.mapPath;
    if (!writeXPM(mapPath, width, height, map)) {
        std::fprintf(stderr, "mksample: cannot write %s\n", mapPath.c_str());
        return 1;
    }
    return 0;
}

} // namespace sample
