// Fuzzes the URL splitter with texts from scene files, redirects and the command line.
#include "FuzzSupport.h"

#include "viewer/net/URL.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    URL url;
    if (url.setURL(text.c_str())) {
        // The canonical text of an accepted URL splits into the same fields again.
        const std::string canonical = url.text();
        if (url.isHttp()) {
            URL again;
            if (!again.setURL(canonical.c_str()) || again.host != url.host ||
                again.port != url.port || again.path != url.path)
                __builtin_trap();
        }
        fuzz::consume(canonical.size());
    }
    return 0;
}
