// Splits "http://" and "file://" URLs and gives their canonical text.
#pragma once

#include <cstring>
#include <string>

class URL {
public:
    static constexpr const char *FILE_PREFIX = "file://";
    static constexpr const char *HTTP_PREFIX = "http://";
    static constexpr unsigned DEFAULT_PORT = 80;

    // Whether text begins with prefix; false for null. The one test by which every part of the
    // viewer tells file and HTTP URLs apart (case matters: "FILE://" is neither).
    static bool hasPrefix(const char *text, const char *prefix)
    {
        return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
    }
    static bool isFileURL(const char *text) { return hasPrefix(text, FILE_PREFIX); }
    static bool isHttpURL(const char *text) { return hasPrefix(text, HTTP_PREFIX); }

    // Splits text into the fields. Returns 1 when accepted; 0 for anything that is neither a
    // file URL nor an HTTP URL with a path (then only valid changes, to 0).
    int setURL(const char *text);

    // protocol + host + ":" + port + path, for example "http://h:80/a.wrl". The key of the
    // download cache and the detail text of errors; meaningful for HTTP URLs only.
    std::string text() const;
    operator std::string() const { return text(); }

    bool isHttp() const { return protocol == HTTP_PREFIX; }

    std::string protocol;
    std::string host;
    std::string path;
    unsigned port = DEFAULT_PORT;
    int valid = 0;
};
