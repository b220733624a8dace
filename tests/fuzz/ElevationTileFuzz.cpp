// Fuzzes the reader of elevation tiles (the uncompressed layout, as fetched or cached).
#include "FuzzSupport.h"

#include "viewer/terrain/URLDEM.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    URLDEM dem("http://localhost/DEM/15/fuzz.dem");
    if (dem.takeBody(data, size) == 0) {
        const int n = dem.getSize();
        float sum = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                sum += dem(i, j);
        fuzz::consume(sum);
    }
    return 0;
}
