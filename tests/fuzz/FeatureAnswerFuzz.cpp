// Fuzzes the viewer's parser of feature-query answers and the result line made from them.
#include "FuzzSupport.h"

#include "viewer/FeatureQuery.h"

#include <climits>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > INT_MAX)
        return 0;
    // The body as downloaded: a malloc'd buffer of exactly its length, not terminated.
    char name[FEATURE_NAME_MAX];
    std::memset(name, 'x', sizeof name);
    const int distance = featurequery::findTheNearest(reinterpret_cast<const char *>(data),
                                                      static_cast<int>(size), name);
    if (distance >= 0) {
        if (std::memchr(name, '\0', sizeof name) == nullptr)
            __builtin_trap(); // the name must stay inside its buffer
        const std::string line =
            featurequery::answerLine(static_cast<int>(size % FEATURE_COUNT), distance, name);
        fuzz::consume(line.size());
    }
    return 0;
}
