// Map vectors from OGR datasets and from GMT's binned GSHHG netCDF files.
#include "tools/mkregion/VectorData.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace region {

namespace {

// Returns a lowercased copy, one byte at a time, so that file and layer names can be matched
// without regard to case. Each byte is cast to unsigned char first because std::tolower is
// undefined for negative values other than EOF.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Turns a longitude by whole turns to the one nearest the area's middle.
double nearTo(double lon, double middle)
{
    // std::remainder gives the difference reduced to [-180, 180], so the result lies within half a
    // turn of middle. For example, lon 350 with middle -10 gives a difference of 360, which
    // reduces to 0, so the result is -10; lon -170 with middle 175 gives -345, which reduces to
    // 15, so the result is 190.
    return middle + std::remainder(lon - middle, 360.0);
}

// Reads a scalar or one-dimensional array whole into out, converted to type. A scalar counts as
// one element. It returns false when the array is absent, has more dimensions, is longer than the
// limit below, or the read fails.
template <typename T>
bool readArray(GDALGroup &group, const char *name, std::vector<T> &out, GDALDataType type)
{
    const auto array = group.OpenMDArray(name);
    if (!array || array->GetDimensionCount() > 1)
        return false;
    const std::size_t n =
        array->GetDimensionCount() == 0 ? 1 : array->GetDimensions()[0]->GetSize();
    // The biggest GSHHG file holds about 11 million points.
    if (n > 100000000)
        return false;
    // The vector is sized before the read because Read writes straight into out.data().
    out.resize(n);
    const GUInt64 start = 0;
    const size_t count = n;
    // The read starts at element 0 and takes n elements. Null step and stride mean the elements
    // are read contiguously.
    return array->Read(&start, &count, nullptr, nullptr, GDALExtendedDataType::Create(type),
                       out.data());
}

// GMT's binned files: the world in bins of a few degrees, each holding segments whose points
// are 16-bit offsets from the bin's south-west corner. Returns 0 when the file is not such a
// file, 1 when it was read, -1 on a read error.
int readGshhg(const std::string &path, double west, double south, double east, double north,
              std::vector<Polyline> &out)
{
    // Any failure to open as a multidimensional raster means "not a binned file" (0), so the
    // caller goes on to try the path with OGR.
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(
        path.c_str(), GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds)
        return 0;
    const auto root = ds->GetRootGroup();
    // The presence of Bin_size_in_minutes is what identifies a binned file. Once it is seen, any
    // missing or unreadable array below counts as damage (-1), not as a different format.
    if (!root || !root->OpenMDArray("Bin_size_in_minutes"))
        return 0;
    std::vector<int> binMinutes, binsX, firstSegment, firstPoint, info;
    std::vector<short> segmentsInBin, relLon, relLat, nPoints, level;
    if (!readArray(*root, "Bin_size_in_minutes", binMinutes, GDT_Int32) ||
        !readArray(*root, "N_bins_in_360_longitude_range", binsX, GDT_Int32) ||
        !readArray(*root, "Id_of_first_segment_in_a_bin", firstSegment, GDT_Int32) ||
        !readArray(*root, "N_segments_in_a_bin", segmentsInBin, GDT_Int16) ||
        !readArray(*root, "Id_of_first_point_in_a_segment", firstPoint, GDT_Int32) ||
        !readArray(*root, "Relative_longitude_from_SW_corner_of_bin", relLon, GDT_Int16) ||
        !readArray(*root, "Relative_latitude_from_SW_corner_of_bin", relLat, GDT_Int16))
        return -1;
    // Shorelines pack count, level and the bin sides of entry and exit into one word; rivers
    // and borders have separate arrays.
    const bool shore =
        static_cast<bool>(root->OpenMDArray("Embedded_npts_levels_exit_entry_for_a_segment"));
    // The ternary binds looser than ||. Shore files therefore need only the packed array, while
    // other files need both the point counts and the levels.
    if (shore ? !readArray(*root, "Embedded_npts_levels_exit_entry_for_a_segment", info, GDT_Int32)
              : !readArray(*root, "N_points_for_a_segment", nPoints, GDT_Int16) ||
                    !readArray(*root, "Hierarchial_level_of_a_segment", level, GDT_Int16))
        return -1;
    const std::string name = lower(path);
    // For rivers and borders the kind comes from the path, searched for "river" before "border".
    // Shore files ignore lineKind and decide per segment from the level.
    const VectorKind lineKind = name.find("river") != std::string::npos    ? VectorKind::River
                                : name.find("border") != std::string::npos ? VectorKind::Border
                                                                           : VectorKind::Coast;
    // These checks guard the division and the modulo by nx below against zero or negative values.
    if (binMinutes.empty() || binsX.empty() || binMinutes[0] <= 0 || binsX[0] <= 0)
        return -1;
    const double size = binMinutes[0] / 60.0;
    const int nx = binsX[0];
    const double middle = (west + east) / 2;
    // Bins are numbered row by row from the north, starting at 0° east. The column is b % nx and
    // the row is b / nx. For example, with 120-minute bins (size 2) and nx 180, bin 181 is column
    // 1 and row 1, so binWest is 2 and binSouth is 90 - 2*2 = 86.
    for (std::size_t b = 0; b < firstSegment.size() && b < segmentsInBin.size(); ++b) {
        const double binWest = static_cast<double>(b % static_cast<std::size_t>(nx)) * size;
        const double binSouth =
            90 - (static_cast<double>(b / static_cast<std::size_t>(nx)) + 1) * size;
        // The bin's centre, not its west edge, is turned near the area's middle. This keeps a
        // whole bin on the area's side of the antimeridian, and w is its west edge after the turn.
        const double w = nearTo(binWest + size / 2, middle) - size / 2;
        // Bins that do not touch the area are skipped. Segments of bins that do touch it are kept
        // whole, with no clipping to the area.
        if (w > east || w + size < west || binSouth > north || binSouth + size < south)
            continue;
        // A bin's segments have consecutive ids starting at firstSegment[b].
        for (int s = 0; s < segmentsInBin[b]; ++s) {
            const std::size_t seg =
                static_cast<std::size_t>(firstSegment[b]) + static_cast<std::size_t>(s);
            if (seg >= firstPoint.size())
                return -1;
            long count = 0;
            int lvl = 1;
            if (shore) {
                if (seg >= info.size())
                    return -1;
                // The point count sits in bit 9 and above, and the level in bits 6 to 8. For
                // example, the word (5<<9)|(2<<6) = 2688 gives 5 points at level 2, a lake.
                count = info[seg] >> 9;
                lvl = (info[seg] >> 6) & 7;
            } else {
                if (seg >= nPoints.size() || seg >= level.size())
                    return -1;
                // The cast to unsigned short reads counts above 32767 as positive instead of
                // negative.
                count = static_cast<unsigned short>(nPoints[seg]);
                lvl = level[seg];
            }
            const std::size_t first = static_cast<std::size_t>(firstPoint[seg]);
            // Every point the segment names must exist in both offset arrays; otherwise the file
            // counts as damaged.
            if (count < 0 || first + static_cast<std::size_t>(count) > relLon.size() ||
                first + static_cast<std::size_t>(count) > relLat.size())
                return -1;
            Polyline line;
            // Shore levels 2 and 4 become lakes. Every other level, 3 (islands in lakes) included,
            // is drawn as coast.
            line.kind =
                shore ? (lvl == 2 || lvl == 4 ? VectorKind::Lake : VectorKind::Coast) : lineKind;
            // Only the main rivers and the national borders: at map scale the rest is clutter.
            if (!shore && lineKind == VectorKind::Border && lvl != 1)
                continue;
            // Rivers keep levels up to 4.
            if (!shore && lineKind == VectorKind::River && lvl > 4)
                continue;
            for (long k = 0; k < count; ++k) {
                const std::size_t p = first + static_cast<std::size_t>(k);
                // The offsets 0 to 65535 span the whole bin side. For example, a relLon of 65535
                // in a 2° bin lands 2° east of w.
                line.lon.push_back(w + static_cast<unsigned short>(relLon[p]) * size / 65535.0);
                line.lat.push_back(binSouth +
                                   static_cast<unsigned short>(relLat[p]) * size / 65535.0);
            }
            // Segments left with fewer than two points are dropped, since they cannot be drawn as
            // a line.
            if (line.lon.size() >= 2)
                out.push_back(std::move(line));
        }
    }
    // The result is 1 even when no bin touched the area and nothing was added.
    return 1;
}

// Appends one line string or ring as a Polyline that carries the given polygon number. Longitudes
// are turned near middle.
void addRing(const OGRLineString *ring, VectorKind kind, long polygon, double middle,
             std::vector<Polyline> &out)
{
    Polyline line;
    line.kind = kind;
    line.polygon = polygon;
    const int n = ring->getNumPoints();
    for (int i = 0; i < n; ++i) {
        // Points off the globe (or not numbers at all) are dropped rather than drawn.
        const double x = ring->getX(i), y = ring->getY(i);
        // Non-finite points, latitudes beyond ±90 and longitudes beyond ±1e6 are skipped. Any
        // other longitude is wrapped by nearTo.
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 90)
            continue;
        line.lon.push_back(nearTo(x, middle));
        line.lat.push_back(y);
    }
    // Like a GSHHG segment, a ring left with fewer than two usable points is dropped.
    if (line.lon.size() >= 2)
        out.push_back(std::move(line));
}

// polygons is a running counter owned by the caller, so polygon numbers stay unique across all
// layers and files.
void addGeometry(const OGRGeometry *g, VectorKind kind, long &polygons, double middle,
                 std::vector<Polyline> &out)
{
    if (!g)
        return;
    switch (wkbFlatten(g->getGeometryType())) {
    case wkbLineString:
        addRing(g->toLineString(), kind, -1, middle, out);
        break;
    case wkbPolygon: {
        const OGRPolygon *p = g->toPolygon();
        // Only lake polygons get a number, and all of one polygon's rings share it so they fill
        // together. Other polygons become outlines numbered -1.
        const long id = kind == VectorKind::Lake ? polygons++ : -1;
        for (const OGRLinearRing *ring : *p)
            addRing(ring, kind, id, middle, out);
        break;
    }
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection:
        // Collections recurse part by part, nested collections included. Points and other geometry
        // types fall through to default and are ignored.
        for (const OGRGeometry *part : *g->toGeometryCollection())
            addGeometry(part, kind, polygons, middle, out);
        break;
    default:
        break;
    }
}

} // namespace

// Results are appended to out without clearing it. On an error, out may still hold the vectors of
// earlier files.
bool readVectors(const std::vector<std::string> &files, double west, double south, double east,
                 double north, std::vector<Polyline> &out, std::string &error)
{
    GDALAllRegister();
    // GDAL's own messages are silenced while reading. Every return below pops the handler again,
    // so the handler stack is left as it was found.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const double middle = (west + east) / 2;
    long polygons = 0;
    for (const std::string &path : files) {
        // Each file is first tried as a binned GSHHG file. Only when it is not one (0) is it
        // opened with OGR.
        const int gshhg = readGshhg(path, west, south, east, north, out);
        if (gshhg < 0) {
            error = path + ": a damaged GSHHG file";
            CPLPopErrorHandler();
            return false;
        }
        if (gshhg > 0)
            continue;
        std::unique_ptr<GDALDataset> ds(GDALDataset::Open(
            path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        if (!ds) {
            error = path + ": not vector data GDAL can read";
            CPLPopErrorHandler();
            return false;
        }
        OGRSpatialReference wgs84;
        wgs84.SetWellKnownGeogCS("WGS84");
        // Traditional GIS order makes transformed points come out as longitude then latitude,
        // matching the area's order.
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        for (OGRLayer *layer : ds->GetLayers()) {
            const std::string name = lower(layer->GetName());
            // The name tests run in order and the first match wins. For example, a layer named
            // "river_water" becomes a lake.
            const VectorKind kind =
                name.find("lake") != std::string::npos || name.find("water") != std::string::npos
                    ? VectorKind::Lake
                : name.find("river") != std::string::npos ? VectorKind::River
                : name.find("border") != std::string::npos ||
                        name.find("boundar") != std::string::npos ||
                        name.find("admin") != std::string::npos
                    ? VectorKind::Border
                    : VectorKind::Coast;
            const OGRSpatialReference *srs = layer->GetSpatialRef();
            std::unique_ptr<OGRCoordinateTransformation> toWgs84;
            // Projected layers are transformed feature by feature and get no spatial filter,
            // because the area is in degrees and the layer's coordinates are not. Layers that are
            // geographic, or have no reference system, are filtered by the area as given.
            if (srs && !srs->IsGeographic()) {
                OGRSpatialReference source(*srs);
                source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
                toWgs84.reset(OGRCreateCoordinateTransformation(&source, &wgs84));
                if (!toWgs84) {
                    error = path + ": its coordinate system cannot be transformed to "
                                   "geographic coordinates";
                    CPLPopErrorHandler();
                    return false;
                }
            } else {
                layer->SetSpatialFilterRect(west, south, east, north);
            }
            for (auto &feature : layer) {
                OGRGeometry *g = feature->GetGeometryRef();
                if (!g)
                    continue;
                // A geometry that fails to transform is skipped without an error. Note that it is
                // transformed in place.
                if (toWgs84 && g->transform(toWgs84.get()) != OGRERR_NONE)
                    continue;
                addGeometry(g, kind, polygons, middle, out);
            }
        }
    }
    CPLPopErrorHandler();
    return true;
}

} // namespace region
