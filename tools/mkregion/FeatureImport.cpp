// Feature import from the service's table format and from OGR vector data.
#include "tools/mkregion/FeatureImport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <set>

namespace region {

namespace {

std::string lower(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 valid arguments to tolower.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The kind a text names: exactly, or as a word within it.
std::string kindIn(const std::string &textIn, bool exact)
{
    // With exact, only the whole lowercased text is compared. Otherwise the first kind in
    // FEATURE_KINDS found anywhere in it wins, so "Hospitals" gives "hospital".
    const std::string text = lower(textIn);
    for (const char *kind : featureservice::FEATURE_KINDS) {
        if (text == kind)
            return kind;
    }
    if (exact)
        return "";
    for (const char *kind : featureservice::FEATURE_KINDS) {
        if (text.find(kind) != std::string::npos)
            return kind;
    }
    // Checked last, so "school park" gives "school", not "reserve".
    if (text.find("protected") != std::string::npos || text.find("park") != std::string::npos)
        return "reserve";
    return "";
}

// The names are tried in the order given, not the order of the fields: a layer with both "type"
// and "kind" fields uses "kind". Field names are compared in lower case, and the result is -1 when
// none is present.
int fieldIndex(OGRFeatureDefn *defn, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        for (int i = 0; i < defn->GetFieldCount(); ++i) {
            if (lower(defn->GetFieldDefn(i)->GetNameRef()) == name)
                return i;
        }
    }
    return -1;
}

// Names reach the viewer's 256-byte buffer and the answer's line format: control characters
// become blanks and the name is cut to the longest length the service allows.
std::string cleanName(std::string name)
{
    for (char &c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    // UTF-8 continuation bytes have the form 10xxxxxx. Stepping back over them lands the cut on a
    // lead byte, which goes with the rest. A two-byte "é" (C3 A9) whose A9 sits at the cut is
    // dropped whole.
    if (name.size() > featureservice::MAX_NAME_LENGTH) {
        std::size_t cut = featureservice::MAX_NAME_LENGTH;
        // Not in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
            --cut;
        name.resize(cut);
    }
    // Trailing blanks go too, including blanks that replaced control characters, so a name made
    // only of control characters comes out empty and its feature is skipped.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

} // namespace

bool loadFeatures(const std::vector<std::string> &files,
                  std::vector<featureservice::Feature> &features, std::string &error)
{
    // The drivers must be registered before GDALDataset::Open can find one.
    GDALAllRegister();
    features.clear();
    long nextId = 1;
    // One set spans all files, so an id repeated between two tables is caught as well as one
    // repeated within a table.
    std::set<long> ids;
    for (const std::string &path : files) {
        const std::size_t before = features.size();
        if (endsWith(lower(path), ".tsv")) {
            std::vector<featureservice::Feature> table;
            if (!featureservice::loadTable(path, table, error))
                return false;
            // The table's own ids stay: answers name them.
            for (auto &f : table) {
                if (!ids.insert(f.id).second) {
                    error = path + ": id " + std::to_string(f.id) + " given twice";
                    return false;
                }
                // Later generated ids start past the largest table id: a table with ids 5 and 9
                // makes the next generated id 10. A table read after an OGR file fails if it uses
                // an id already given out, such as 1.
                nextId = std::max(nextId, f.id + 1);
                features.push_back(std::move(f));
            }
        } else {
            // These are CSV driver open options that name the coordinate columns and keep them out
            // of the attribute fields.
            const char *const options[] = {"X_POSSIBLE_NAMES=lon,longitude,x,lng",
                                           "Y_POSSIBLE_NAMES=lat,latitude,y",
                                           "KEEP_GEOM_COLUMNS=NO", nullptr};
            CPLPushErrorHandler(CPLQuietErrorHandler);
            std::unique_ptr<GDALDataset> ds(GDALDataset::Open(
                path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, options, nullptr));
            CPLPopErrorHandler();
            if (!ds) {
                error = path + ": not vector data GDAL can read";
                return false;
            }
            OGRSpatialReference wgs84;
            wgs84.SetWellKnownGeogCS("WGS84");
            wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            // When the path has no '/', rfind gives npos, npos + 1 wraps to 0, and the whole path
            // is taken.
            const std::string base = path.substr(path.rfind('/') + 1);
            for (OGRLayer *layer : ds->GetLayers()) {
                OGRFeatureDefn *defn = layer->GetLayerDefn();
                const int kindField = fieldIndex(defn, {"kind", "type", "feature"});
                const int nameField = fieldIndex(defn, {"name", "name_en", "nom"});
                // A layer without a name field is skipped whole.
                if (nameField < 0)
                    continue;
                // The layer's name is tried first, then the file's name.
                std::string layerKind = kindIn(layer->GetName(), false);
                if (layerKind.empty())
                    layerKind = kindIn(base, false);
                std::unique_ptr<OGRCoordinateTransformation> toWgs84;
                const OGRSpatialReference *srs = layer->GetSpatialRef();
                // A layer with no coordinate system or a geographic one is used as it stands. The
                // range check below then keeps only degree-like values.
                if (srs && !srs->IsGeographic()) {
                    OGRSpatialReference source(*srs);
                    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
                    toWgs84.reset(OGRCreateCoordinateTransformation(&source, &wgs84));
                }
                for (auto &feature : layer) {
                    std::string kind;
                    // Field values must name a kind exactly. An empty or unknown value falls back
                    // to the layer's kind.
                    if (kindField >= 0)
                        kind = kindIn(feature->GetFieldAsString(kindField), true);
                    if (kind.empty())
                        kind = layerKind;
                    const std::string name = cleanName(feature->GetFieldAsString(nameField));
                    OGRGeometry *g = feature->GetGeometryRef();
                    if (kind.empty() || name.empty() || !g || g->IsEmpty())
                        continue;
                    OGRPoint point;
                    // wkbFlatten drops the 3D and measure flags, so a point with a height is still
                    // read directly.
                    if (wkbFlatten(g->getGeometryType()) == wkbPoint)
                        point = *g->toPoint();
                    else if (g->Centroid(&point) != OGRERR_NONE)
                        continue;
                    double x = point.getX(), y = point.getY();
                    if (toWgs84 && !toWgs84->Transform(1, &x, &y))
                        continue;
                    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 180 ||
                        std::fabs(y) > 90)
                        continue;
                    featureservice::Feature f;
                    f.kind = kind;
                    // The loop skips ids that tables have already taken.
                    while (ids.count(nextId))
                        ++nextId;
                    f.id = nextId++;
                    ids.insert(f.id);
                    f.lon = x;
                    f.lat = y;
                    f.name = name;
                    features.push_back(std::move(f));
                }
            }
        }
        // Each file must add at least one feature. A file whose layers all lack a name field fails
        // here too.
        if (features.size() == before) {
            error = path + ": no feature with a kind, a name and a position";
            return false;
        }
        // Ids stop at 2147483647, the largest 32-bit signed value.
        if (nextId > 2147483647L) {
            error = "too many features";
            return false;
        }
    }
    return true;
}

} // namespace region
