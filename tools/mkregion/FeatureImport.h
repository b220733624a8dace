// Point features for the feature database from real sources: the service's own table format
// (.tsv), or any vector data GDAL/OGR reads, CSV with coordinate columns included.
#pragma once

#include "platform/featureservice/FeatureService.h"

#include <string>
#include <vector>

namespace region {

// Reads the features of the files: those of tables keep their ids, the others are numbered
// from 1 in reading order past the ids already taken. An OGR feature's kind is
// its "kind" (or "type" or "feature") field when that names one of the six kinds, otherwise
// the kind named in its layer's or file's name (airport, hospital, lake, military, reserve or
// school, also in the plural; "protected" and "park" count as reserve); features of no kind
// are skipped. Its name is the "name" field (any case); features without a name are skipped.
// Points give their position, other geometries their centroid. CSV files take their
// coordinates from columns named lon/longitude/x and lat/latitude/y. Returns false with error
// set ("FILE: reason") when a file cannot be read or holds no usable feature.
bool loadFeatures(const std::vector<std::string> &files,
                  std::vector<featureservice::Feature> &features, std::string &error);

} // namespace region
