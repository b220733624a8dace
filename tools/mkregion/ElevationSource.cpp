// Elevation rasters through GDAL: georeferencing, the window read into memory, sampling.
#include "tools/mkregion/ElevationSource.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>

namespace region {

struct ElevationSource::Raster {
    std::string path;
    GDALDataset *dataset = nullptr;
    int band = 1;
    int width = 0, height = 0;
    double geo[6] = {};     // pixel/line to georeferenced coordinates
    double inverse[6] = {}; // and back
    bool geographic = true; // georeferenced in degrees: longitudes may need a turn of 360
    std::unique_ptr<OGRCoordinateTransformation> toSource;
    bool hasNoData = false;
    double noData = 0;
    // The window in memory: columns x0 .. x0 + w - 1, rows y0 .. y0 + h - 1.
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<float> cells;

    ~Raster() { GDALClose(dataset); }

    bool valid(float v) const
    {
        // netCDF fills of the order of 1e34 are not always declared as no-data values.
        return std::isfinite(v) && !(hasNoData && v == static_cast<float>(noData)) &&
               std::fabs(v) < 1.0e30f;
    }

    // Pixel position (columns, rows from the raster's top-left corner) of a geographic
    // position; false when the transformation fails.
    bool pixelOf(double lon, double lat, double &px, double &py) const
    {
        double x = lon, y = lat;
        if (toSource && !toSource->Transform(1, &x, &y))
            return false;
        px = inverse[0] + x * inverse[1] + y * inverse[2];
        py = inverse[3] + x * inverse[4] + y * inverse[5];
        return std::isfinite(px) && std::isfinite(py);
    }

    // As pixelOf, but for geographic rasters tries the longitude a turn east or west too, so
    // that rasters running from 0 to 360 degrees serve the western hemisphere.
    bool inside(double lon, double lat, double &px, double &py) const
    {
        const double turns[3] = {0, 360, -360};
        for (int k = 0; k < (geographic ? 3 : 1); ++k) {
            if (pixelOf(lon + turns[k], lat, px, py) && px >= 0 && py >= 0 && px <= width &&
                py <= height)
                return true;
        }
        return false;
    }

    float cell(int x, int y) const
    {
        return cells[static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(w) +
                     static_cast<std::size_t>(x - x0)];
    }
    bool loaded(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
};

ElevationSource::ElevationSource()
{
    GDALAllRegister();
}

ElevationSource::~ElevationSource() = default;

bool ElevationSource::open(const std::vector<std::string> &files, std::string &error, int band)
{
    rasters.clear();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    for (const std::string &path : files) {
        auto r = std::make_unique<Raster>();
        r->path = path;
        r->dataset = static_cast<GDALDataset *>(
            GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        if (!r->dataset || r->dataset->GetRasterCount() < band) {
            error = path + ": not a raster GDAL can read";
            CPLPopErrorHandler();
            return false;
        }
        r->width = r->dataset->GetRasterXSize();
        r->height = r->dataset->GetRasterYSize();
        if (r->dataset->GetGeoTransform(r->geo) != CE_None ||
            !GDALInvGeoTransform(r->geo, r->inverse)) {
            error = path + ": the raster is not georeferenced";
            CPLPopErrorHandler();
            return false;
        }
        const OGRSpatialReference *srs = r->dataset->GetSpatialRef();
        // Without a coordinate system, a raster whose extent fits the globe in degrees is
        // taken as geographic (netCDF grids often say no more).
        if (srs && !srs->IsEmpty() && !srs->IsGeographic()) {
            OGRSpatialReference wgs84;
            wgs84.SetWellKnownGeogCS("WGS84");
            wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            OGRSpatialReference target(*srs);
            target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            r->toSource.reset(OGRCreateCoordinateTransformation(&wgs84, &target));
            if (!r->toSource) {
                error = path + ": its coordinate system cannot be transformed to geographic "
                               "coordinates";
                CPLPopErrorHandler();
                return false;
            }
            r->geographic = false;
        } else if (!srs || srs->IsEmpty()) {
            const double x1 = r->geo[0] + r->width * r->geo[1];
            const double y1 = r->geo[3] + r->height * r->geo[5];
            if (std::min(r->geo[0], x1) < -361 || std::max(r->geo[0], x1) > 361 ||
                std::min(r->geo[3], y1) < -91 || std::max(r->geo[3], y1) > 91) {
                error = path + ": the raster has no coordinate system";
                CPLPopErrorHandler();
                return false;
            }
        }
        int has = 0;
        r->band = band;
        r->noData = r->dataset->GetRasterBand(band)->GetNoDataValue(&has);
        r->hasNoData = has != 0;
        rasters.push_back(std::move(r));
    }
    CPLPopErrorHandler();
    if (rasters.empty()) {
        error = "no elevation file given";
        return false;
    }
    return true;
}

bool ElevationSource::load(double west, double south, double east, double north, std::string &error,
                           double maxCells)
{
    double total = 0;
    for (auto &r : rasters) {
        // The window: pixel positions of a lattice of points over the area. A cell between an
        // inside point and its outside neighbour lies within one lattice step of the inside
        // point, so the window reaches a step (in pixels) beyond the inside points.
        constexpr int steps = 256;
        const std::size_t side = steps + 1;
        std::vector<double> px(side * side), py(side * side);
        std::vector<char> in(side * side, 0);
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (std::size_t i = 0; i < side; ++i) {
            for (std::size_t j = 0; j < side; ++j) {
                const double lon = west + (east - west) * static_cast<double>(i) / steps;
                const double lat = south + (north - south) * static_cast<double>(j) / steps;
                const std::size_t k = i * side + j;
                if (!r->inside(lon, lat, px[k], py[k]))
                    continue;
                in[k] = 1;
                minX = std::min(minX, px[k]);
                maxX = std::max(maxX, px[k]);
                minY = std::min(minY, py[k]);
                maxY = std::max(maxY, py[k]);
            }
        }
        r->cells.clear();
        r->w = r->h = 0;
        if (minX > maxX)
            continue; // the file lies outside the area
        double step = 0;
        bool measured = false;
        for (std::size_t i = 0; i < side; ++i) {
            for (std::size_t j = 0; j < side; ++j) {
                const std::size_t k = i * side + j;
                for (const std::size_t n : {k + side, k + 1}) {
                    if (!in[k] || (n == k + 1 && j + 1 == side) || n >= in.size() || !in[n])
                        continue;
                    step = std::max({step, std::fabs(px[n] - px[k]), std::fabs(py[n] - py[k])});
                    measured = true;
                }
            }
        }
        if (!measured)
            step = std::max(r->width, r->height);
        const double marginX = step + 2, marginY = step + 2;
        r->x0 = std::max(0, static_cast<int>(std::floor(minX - marginX)));
        r->y0 = std::max(0, static_cast<int>(std::floor(minY - marginY)));
        const int x1 = std::min(r->width, static_cast<int>(std::ceil(maxX + marginX)) + 1);
        const int y1 = std::min(r->height, static_cast<int>(std::ceil(maxY + marginY)) + 1);
        r->w = x1 - r->x0;
        r->h = y1 - r->y0;
        total += static_cast<double>(r->w) * r->h;
        if (total > maxCells) {
            error = r->path + ": the area needs more source cells than fit in memory";
            return false;
        }
        r->cells.resize(static_cast<std::size_t>(r->w) * static_cast<std::size_t>(r->h));
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const CPLErr e = r->dataset->GetRasterBand(r->band)->RasterIO(
            GF_Read, r->x0, r->y0, r->w, r->h, r->cells.data(), r->w, r->h, GDT_Float32, 0, 0,
            nullptr);
        CPLPopErrorHandler();
        if (e != CE_None) {
            error = r->path + ": cannot read the raster: " + CPLGetLastErrorMsg();
            return false;
        }
    }
    return true;
}

Sample ElevationSource::at(double lon, double lat) const
{
    bool sawNoData = false;
    for (const auto &r : rasters) {
        double px = 0, py = 0;
        if (r->cells.empty() || !r->inside(lon, lat, px, py))
            continue;
        // Cell centres lie at half-pixel positions; u, v count from the first centre.
        const double u = px - 0.5, v = py - 0.5;
        const double ru = std::round(u), rv = std::round(v);
        constexpr double exact = 1e-6;
        if (std::fabs(u - ru) < exact && std::fabs(v - rv) < exact) {
            const int x = std::clamp(static_cast<int>(ru), 0, r->width - 1);
            const int y = std::clamp(static_cast<int>(rv), 0, r->height - 1);
            if (!r->loaded(x, y))
                continue;
            const float c = r->cell(x, y);
            if (r->valid(c))
                return {Sample::Valid, c};
            sawNoData = true;
            continue;
        }
        // Positions in the outer half cell take the edge cells' values.
        const int xa = static_cast<int>(std::floor(u)), ya = static_cast<int>(std::floor(v));
        const double tx = u - xa, ty = v - ya;
        double sum = 0, weight = 0;
        bool any = false;
        for (int dy = 0; dy <= 1; ++dy) {
            for (int dx = 0; dx <= 1; ++dx) {
                const int x = std::clamp(xa + dx, 0, r->width - 1);
                const int y = std::clamp(ya + dy, 0, r->height - 1);
                const double wgt = (dx ? tx : 1 - tx) * (dy ? ty : 1 - ty);
                if (!r->loaded(x, y))
                    continue;
                any = true;
                const float c = r->cell(x, y);
                if (wgt > 0 && r->valid(c)) {
                    sum += wgt * c;
                    weight += wgt;
                }
            }
        }
        if (!any)
            continue;
        if (weight > 0)
            return {Sample::Valid, sum / weight};
        // No data here: a further file of the mosaic may have some.
        sawNoData = true;
    }
    return {sawNoData ? Sample::NoData : Sample::Outside, 0};
}

} // namespace region
