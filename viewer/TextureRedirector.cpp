// Fetching a scene's textures into the local texture directory.
#include "viewer/TextureRedirector.h"

#include "viewer/gis/StringRepos.h"
#include "viewer/net/URL.h"

#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoTexture2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

TextureRedirector::TextureRedirector(std::string baseURL, std::string dir, Fetcher fetch,
                                     ErrorReporter report)
    : baseURL_(std::move(baseURL)), dir_(std::move(dir)), fetch_(std::move(fetch)),
      report_(std::move(report))
{
}

char *TextureRedirector::makeFullURL(const char *base, const char *relative)
{
    static char buffer[FULL_URL_MAX];
    const char *slash = std::strrchr(base, '/');
    const std::size_t prefix = slash != nullptr ? static_cast<std::size_t>(slash - base) + 1 : 0;
    const std::size_t rest = std::strlen(relative);
    // The extra byte is the terminating null, which the second copy brings along with relative.
    if (prefix + rest + 1 > sizeof buffer)
        return nullptr;
    std::memcpy(buffer, base, prefix);
    std::memcpy(buffer + prefix, relative, rest + 1);
    return buffer;
}

namespace {

// True when some "/"-separated component of name is "..".
bool hasParentComponent(const std::string &name)
{
    std::size_t start = 0;
    // Using <= lets a trailing empty component be checked too; after the last component, start
    // becomes size + 1 and the loop ends.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // Only a whole component counts: "a/../b" is caught, "a..b" and "..." are not.
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string TextureRedirector::localPath(const std::string &dir, const char *f)
{
    std::string name;
    // An HTTP texture keeps only its last path component, so it lands directly in dir.
    if (URL::isHttpURL(f)) {
        const char *slash = std::strrchr(f, '/');
        name = slash + 1;
    } else {
        name = f;
        // Leading slashes are dropped so that dir + name stays under dir rather than naming an
        // absolute path.
        while (!name.empty() && name.front() == '/')
            name.erase(0, 1);
    }
    // An empty result means the name is refused; addTex reports it.
    if (name.empty() || name.back() == '/' || hasParentComponent(name))
        return std::string();
    const std::string path = dir + name;
    if (path.size() + 1 > TEXTURE_PATH_MAX)
        return std::string();
    return path;
}

int TextureRedirector::fetchFile(const std::string &url, std::string &body)
{
    if (!URL::isFileURL(url.c_str()))
        return 1;
    std::ifstream in(url.substr(std::strlen(URL::FILE_PREFIX)), std::ios::binary);
    if (!in)
        return 1;
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching end of file sets only failbit, so just a real read error fails.
    return in.bad() ? 1 : 0;
}

int TextureRedirector::storeFile(const std::string &dir, const std::string &path,
                                 const std::string &body)
{
    // storeFile only writes below dir: path must be longer than dir and begin with it.
    if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0)
        return 1;
    // The texture directory may not exist yet; where it lies is the user's choice, links
    // included.
    for (std::size_t pos = dir.find('/', 1); pos != std::string::npos && pos < dir.size();
         pos = dir.find('/', pos + 1)) {
        // The search starts at index 1, so the root of an absolute dir is skipped; a directory
        // that already exists is fine.
        if (::mkdir(dir.substr(0, pos).c_str(), 0777) != 0 && errno != EEXIST)
            return 1;
    }
    // The subdirectories of a relative name are ours: each must be a real directory.
    for (std::size_t pos = path.find('/', dir.size()); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
        const std::string sub = path.substr(0, pos);
        struct stat st;
        // lstat rejects a link or file standing at a subdirectory name, so nothing is written
        // through it.
        if ((::mkdir(sub.c_str(), 0777) != 0 && errno != EEXIST) ||
            ::lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return 1;
    }
    // The body goes to a unique temporary file that is renamed into place, so path never holds a
    // partly written texture.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0)
        return 1;
    // mkstemp makes the file private; the texture is as readable as any file the user creates.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // umask can only be read by setting it, so it is set and put straight back; a umask of 022
    // gives 0644.
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    for (std::size_t done = 0; ok && done < body.size();) {
        // A write may be partial, so done advances by n; an interrupted write is retried, and a
        // write of 0 bytes fails so the loop cannot spin.
        const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // A failing close also fails the store.
    ok = ::close(fd) == 0 && ok;
    // rename replaces any file already at path; on failure the temporary file is removed.
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return 1;
    }
    return 0;
}

void TextureRedirector::addTex(SoGroup *group, StringRep &seen)
{
    // Walks the group depth first, recursing into child groups.
    const int n = group->getNumChildren();
    for (int i = 0; i < n; ++i) {
        SoNode *child = group->getChild(i);
        if (child->isOfType(SoTexture2::getClassTypeId())) {
            SoTexture2 *tex = static_cast<SoTexture2 *>(child);
            const SbString fname = tex->filename.getValue();
            const char *f = fname.getString();
            // An empty filename is only logged; the remaining children are still visited.
            if (*f == '\0') {
                std::fputs("addTex: empty filename\n", stderr);
                continue;
            }
            // Already redirected (a scene installed before): nothing to do in this group.
            if (std::strncmp(f, dir_.c_str(), dir_.size()) == 0)
                return;
            const std::string local = localPath(dir_, f);
            if (local.empty()) {
                report_();
                return;
            }
            // A name already fetched for this scene is pointed at its local copy without fetching
            // it again.
            if (seen.search(f)) {
                tex->filename.setValue(local.c_str());
                return;
            }
            seen.add(f);
            std::string url;
            if (URL::isHttpURL(f)) {
                url = f;
            } else {
                // The result is copied into url at once, because the next makeFullURL call,
                // including one from a recursive addTex, overwrites the static buffer.
                const char *full = makeFullURL(baseURL_.c_str(), f);
                if (full == nullptr) {
                    report_();
                    return;
                }
                url = full;
            }
            std::string body;
            // A failed fetch or store calls report_ and ends the walk of this group.
            if (fetch_(url, body) != 0 || storeFile(dir_, local, body) != 0) {
                report_();
                return;
            }
            tex->filename.setValue(local.c_str());
        } else if (child->isOfType(SoGroup::getClassTypeId())) {
            addTex(static_cast<SoGroup *>(child), seen);
        }
    }
}
