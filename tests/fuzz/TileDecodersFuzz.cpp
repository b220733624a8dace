// Fuzzes the decoders of downloaded tiles and textures: compressed elevation tiles (".dwv"),
// compressed textures (".twv"), portable pixmaps and the re-orientation of square textures.
// The first input byte picks the decoder (and the orientation), the rest is the body.
#include "FuzzSupport.h"

#include "viewer/net/TileDecoders.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size - 1 > static_cast<std::size_t>(1 << 24))
        return 0;
    const unsigned char *body = data + 1;
    const int length = static_cast<int>(size - 1);
    unsigned char *out = nullptr;
    int outLength = 0;
    int rc = 0;
    switch (data[0] % 4) {
    case 0:
        rc = tiledecode::uncompressDEM(body, length, &out, &outLength);
        break;
    case 1:
        rc = tiledecode::uncompressTex(body, length, &out, &outLength);
        break;
    case 2:
        rc = tiledecode::processPPM(body, length, &out, &outLength);
        break;
    default:
        rc = tiledecode::transformTex(body, length, (data[0] >> 2) & 1, &out, &outLength);
        break;
    }
    if (out != nullptr) {
        // Every byte the decoder claims to have produced must be there.
        unsigned sum = 0;
        for (int i = 0; i < outLength; ++i)
            sum += out[i];
        fuzz::consume(sum);
    }
    fuzz::consume(rc);
    std::free(out);
    return 0;
}
