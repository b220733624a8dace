// Fuzzes the reader of v5d weather files: the tagged and the older comp5d headers, grid
// records in every compressed form and their decompression. The input is the file.
#include "FuzzSupport.h"

#include "viewer/weather/v5d.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path = fuzz::scratchDir() + "/weather.v5d";
    if (!fuzz::writeFile(path, data, size))
        return 0;
    v5dstruct *v = v5dOpenFile(path.c_str(), nullptr);
    if (v == nullptr)
        return 0;
    // A few grids of the first steps and variables, as the viewer reads them when it shows them.
    const int times = std::min(v->NumTimes, 3);
    const int vars = std::min(v->NumVars, 3);
    for (int t = 0; t < times; ++t) {
        for (int var = 0; var < vars; ++var) {
            const int bytes = v5dSizeofGrid(v, t, var);
            if (bytes <= 0)
                continue;
            const int values = bytes / v->CompressMode;
            std::vector<float> grid(static_cast<std::size_t>(values));
            if (v5dReadGrid(v, t, var, grid.data()) == 1) {
                float sum = 0;
                for (float x : grid)
                    sum += x;
                fuzz::consume(sum);
            }
            // The compressed form as stored, decompressed separately.
            std::vector<float> stored(static_cast<std::size_t>((bytes + 3) / 4));
            float ga[MaxLevels], gb[MaxLevels];
            if (v5dReadCompressedGrid(v, t, var, ga, gb, stored.data()) == 1) {
                v5dDecompressGrid(v->NumRows, v->NumColumns, v->NumLevels[var], v->CompressMode,
                                  stored.data(), ga, gb, grid.data());
                fuzz::consume(grid[0]);
            }
        }
    }
    fuzz::consume(v5dVerifyStruct(v));
    v5dFreeStruct(v);
    return 0;
}
