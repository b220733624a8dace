// URL splitting and canonical text.
#include "viewer/net/URL.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

int URL::setURL(const char *text)
{
    // On null the fields keep their old values; only valid is cleared.
    if (!text) {
        valid = 0;
        return 0;
    }
    if (isFileURL(text)) {
        // A file URL changes only protocol and path. host and port keep whatever they held before.
        protocol = FILE_PREFIX;
        path = text + std::strlen(FILE_PREFIX);
        valid = 1;
        return 1;
    }
    if (!isHttpURL(text)) {
        valid = 0;
        return 0;
    }
    const char *rest = text + std::strlen(HTTP_PREFIX);
    const char *slash = std::strchr(rest, '/');
    if (!slash) {
        valid = 0;
        return 0;
    }
    const char *hostEnd = rest + std::strcspn(rest, "/:");
    unsigned newPort = DEFAULT_PORT;
    if (*hostEnd == ':' && std::isdigit(static_cast<unsigned char>(hostEnd[1]))) {
        // Digits only, and never beyond the largest port: "http://h:99999999999/" must not
        // overflow; such a port cannot be reached anyway.
        unsigned long v = 0;
        const char *p = hostEnd + 1;
        while (std::isdigit(static_cast<unsigned char>(*p)) && v <= 65535)
            v = v * 10 + static_cast<unsigned long>(*p++ - '0');
        newPort = static_cast<unsigned>(v > 65535 ? 0 : v);
    }
    protocol = HTTP_PREFIX;
    host.assign(rest, hostEnd);
    port = newPort;
    // This is never null: a '/' was found in rest, and hostEnd lies at or before it.
    path = std::strchr(hostEnd, '/');
    valid = 1;
    return 1;
}

std::string URL::text() const
{
    return protocol + host + ":" + std::to_string(port) + path;
}
