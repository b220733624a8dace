// Fetches the textures a scene names into the local texture directory and points the scene's
// texture nodes at the local copies, each texture once per scene.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class SoGroup;
class StringRep;

// Size of the local texture path buffer and of the resolved-URL buffer, NUL included.
constexpr std::size_t TEXTURE_PATH_MAX = 128;
constexpr std::size_t FULL_URL_MAX = 512;

class TextureRedirector {
public:
    // Fetches a URL into body; 0 on success.
    using Fetcher = std::function<int(const std::string &url, std::string &body)>;
    // Reports a failed texture to the user.
    using ErrorReporter = std::function<void()>;

    // baseURL: the scene's URL (base of relative names); dir: the texture directory, ending
    // in "/".
    TextureRedirector(std::string baseURL, std::string dir, Fetcher fetch, ErrorReporter report);

    // Visits the children of group in order (groups recursively). A failed or refused texture
    // is reported and ends the visit of its group; an already redirected scene is left alone.
    void addTex(SoGroup *group, StringRep &seen);

    // base up to and including its last "/", followed by relative, in a static buffer that the
    // next call overwrites. A base without "/" contributes nothing. Null when the result would
    // not fit in FULL_URL_MAX bytes.
    static char *makeFullURL(const char *base, const char *relative);

    // The local file for texture name f under dir: dir + f for relative names, dir + the last
    // path component for "http://" names. Empty when the name is refused: a ".." or empty final
    // component, a ".." component anywhere in a relative name, or a path that would not fit in
    // TEXTURE_PATH_MAX bytes.
    static std::string localPath(const std::string &dir, const char *f);

    // Reads a "file://" URL from disk; 0 on success. Other URLs are not fetched here (1).
    static int fetchFile(const std::string &url, std::string &body);

    // Stores body under path, a file below dir, creating missing directories on the way; 0 on
    // success. The bytes go to a new private file in the same directory, which is then renamed
    // over path: viewers sharing the directory never see a file half written, and a link
    // planted at path is replaced, never written through. A link in place of a directory below
    // dir is refused (1).
    static int storeFile(const std::string &dir, const std::string &path, const std::string &body);

private:
    std::string baseURL_;
    std::string dir_;
    Fetcher fetch_;
    ErrorReporter report_;
};
