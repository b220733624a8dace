// HTTP/1.0 fetches with the download cache, time-outs, bounded redirects and tile decoding.
#include "viewer/net/WebNode.h"

#include "viewer/net/Cache.h"
#include "viewer/net/TileDecoders.h"
#include "viewer/net/URL.h"

#include <X11/Intrinsic.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Indexed by errCode. Entries 0..5 match the codes below, and 6 is the decoders' failure code.
const char *const WN_ERROR[7] = {
    "No error",
    "Invalid URL",
    "Unable to connect",
    "Downloading failure",
    "HTTP Protocol failure: No 'Content-length' field",
    "No memory for allocation",
    "Unable to uncompress",
};

namespace {

enum : unsigned {
    NO_ERROR = 0,
    INVALID_URL = 1,
    CANNOT_CONNECT = 2,
    DOWNLOAD_FAILED = 3,
    NO_LENGTH = 4,
    NO_MEMORY = 5,
};
// recvHeader's answer for a redirect that the synchronous fetch is to follow.
constexpr int FOLLOW_REDIRECT = -1;

// Process-wide settings shared by every WebNode and set through the static setters.
Cache *cacheOverride = nullptr;
FetchObserver *observer = nullptr;
XtAppContext appContext = nullptr;
// -1 marks the time-outs as not loaded yet; loadTimeouts fills both once.
int connectTimeoutMs = -1;
int readTimeoutMs = -1;

void loadTimeouts()
{
    if (connectTimeoutMs >= 0)
        return;
    connectTimeoutMs = 10000;
    readTimeoutMs = 30000;
    // GIS_NET_TIMEOUT is read in seconds and replaces both defaults: "2.5" gives 2500 ms each.
    // Zero, a negative value, 86400 or more, or text that is not a number keeps 10 s and 30 s.
    if (const char *env = std::getenv("GIS_NET_TIMEOUT")) {
        char *end = nullptr;
        const double seconds = std::strtod(env, &end);
        if (end != env && seconds > 0 && seconds < 86400) {
            connectTimeoutMs = static_cast<int>(seconds * 1000);
            readTimeoutMs = connectTimeoutMs;
        }
    }
}

void copyText(char *dst, const char *src)
{
    // Output is cut to 511 characters plus the terminator; each destination here is treated as 512
    // bytes.
    std::snprintf(dst, 512, "%s", src);
}

// True when text is the empty line that ends a header, with or without its carriage return.
bool endsHeader(const char *line)
{
    return line[0] == '\0' || std::strcmp(line, WebNode::CAR_RETURN) == 0;
}

} // namespace

WebNode::WebNode(const char *text, DoneCB cb, void *ud, int keep)
    : WebNode(text, reinterpret_cast<GenericCB>(cb), &invokeTyped<void>, ud, keep)
{
}

WebNode::WebNode(const char *text, GenericCB cb, Thunk th, void *ud, int keep)
    : keepOrientation(keep), userData(ud), doneCB(cb), thunk(th)
{
    errText[0] = '\0';
    loadTimeouts();
    // Only asynchronous fetches with an observer get requested. reportReceived and reportEnd tell
    // the observer nothing without it.
    if (asynchronous() && observer) {
        requested = ::strdup(text ? text : "");
        observer->fetchStarted(requested ? requested : "");
    }
    // A null URL still ends through reportEnd, so in asynchronous mode the callback runs.
    if (!text) {
        errCode = INVALID_URL;
        reportEnd();
        return;
    }

    // Entries are stored under the canonical text, so look up under it as well: a URL
    // written without its port must not be fetched a second time.
    URL probe;
    if (probe.setURL(text) && probe.isHttp()) {
        if (lookUp(probe.text().c_str()))
            return;
    } else if (lookUp(text)) {
        return;
    }

    // On a cache hit url stays null. reportEnd uses that to recognise a hit.
    url = new (std::nothrow) URL;
    if (!url) {
        errCode = NO_MEMORY;
        reportEnd();
        return;
    }
    if (!url->setURL(text)) {
        errCode = INVALID_URL;
        reportEnd();
        return;
    }
    // Control characters in the path would end the request line early and smuggle in headers.
    for (const char c : url->path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            errCode = INVALID_URL;
            reportEnd();
            return;
        }
    }
    // When connecting fails, the callback runs from here, before the constructor returns.
    if (asynchronous()) {
        if (download())
            return; // the Xt loop takes over
        reportEnd();
    } else {
        // The synchronous path runs no callback; the caller reads data and errCode once
        // construction is over.
        fetchSynchronously();
        settle();
    }
}

WebNode::~WebNode()
{
    // These are non-zero only while an asynchronous fetch is registered with Xt.
    if (inputId)
        XtRemoveInput(inputId);
    if (timerId)
        XtRemoveTimeOut(timerId);
    closeStream();
    delete url;
    std::free(requested);
    // dataTaken is set by a receiver that has taken over the buffer, as SoURLTexture2 does.
    if (!dataTaken)
        std::free(data);
}

const char *WebNode::getErrMsg() const
{
    // Codes beyond the table are shown as "Downloading failure".
    return errCode < sizeof WN_ERROR / sizeof WN_ERROR[0] ? WN_ERROR[errCode] : WN_ERROR[3];
}

Cache &WebNode::cache()
{
    if (cacheOverride)
        return *cacheOverride;
    // Lives as long as the process; viewers never tear it down.
    static Cache *processCache = new Cache();
    return *processCache;
}

void WebNode::setCache(Cache *c)
{
    cacheOverride = c;
}

void WebNode::setAppContext(XtAppContext app)
{
    appContext = app;
}

void WebNode::setTimeouts(int connectMs, int readMs)
{
    // Loading first marks the time-outs as loaded, so a later lazy load cannot overwrite these
    // values. Anything below 1 becomes 1 ms.
    loadTimeouts();
    connectTimeoutMs = std::max(1, connectMs);
    readTimeoutMs = std::max(1, readMs);
}

void WebNode::setObserver(FetchObserver *o)
{
    observer = o;
}

FetchObserver *WebNode::getObserver()
{
    return observer;
}

void WebNode::reportReceived()
{
    if (!requested || !observer)
        return;
    // The count is clipped to the announced length. If 4096 bytes were reported and 10000 are now
    // in, observers are told of 5904.
    const long long now = data ? (length >= 0 && length < received ? length : received) : 0;
    if (now > reported) {
        observer->fetchReceived(now - reported);
        reported = now;
    }
}

void WebNode::settle()
{
    // After a failure data holds only what arrived; length must never promise more.
    if (errCode != NO_ERROR && errCode != 6 && length > received)
        length = data ? received : -1;
}

void WebNode::reportEnd()
{
    settle();
    if (!asynchronous())
        return;
    if (requested && observer) {
        // Nothing was counted while a cached body arrived, so its full length is credited here.
        if (errCode == NO_ERROR && data && url == nullptr && length > received)
            received = length; // a cache hit: the whole body at once
        reportReceived();
        std::string why;
        if (errCode != NO_ERROR)
            why = std::string(getErrMsg()) + (errText[0] ? std::string(": ") + errText : "");
        observer->fetchEnded(requested, errCode != NO_ERROR, why.c_str());
    }
    // After this call nothing may touch the node.
    thunk(doneCB, this, userData); // may delete this
}

bool WebNode::lookUp(const char *key)
{
    Cache &c = cache();
    if (!c.isCached(key))
        return false;
    std::free(data);
    // Ownership of the cached buffer passes to this node, and the cache's pointer is cleared.
    data = c.buffer;
    length = c.bufferSize;
    c.buffer = nullptr;
    errCode = NO_ERROR;
    errText[0] = '\0';
    reportEnd();
    return true;
}

void WebNode::failWithURL(unsigned code)
{
    copyText(errText, url ? url->text().c_str() : "");
    errCode = code;
}

int WebNode::connectSocket()
{
    // File URLs are never fetched through a socket.
    if (!url->isHttp() || url->host.empty()) {
        copyText(errText, std::strerror(EPROTONOSUPPORT));
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(url->port);
    const int gai = ::getaddrinfo(url->host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
        copyText(errText, gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai));
        return -1;
    }
    // This error is reported when the lookup yields no address at all.
    int err = ECONNREFUSED;
    int fd = -1;
    for (addrinfo *a = found; a; a = a->ai_next) {
        // A non-blocking socket lets the connect be bounded by the time-out. fill and send rely on
        // EAGAIN from it.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        err = errno;
        // An unfinished connect is waited for, and its outcome is read from SO_ERROR. A poll
        // time-out counts as ETIMEDOUT.
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do
                n = ::poll(&p, 1, connectTimeoutMs);
            while (n < 0 && errno == EINTR);
            socklen_t len = sizeof err;
            if (n == 0)
                err = ETIMEDOUT;
            else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            if (n > 0 && err == 0)
                break;
        }
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        copyText(errText, std::strerror(err));
    return fd;
}

void WebNode::closeStream()
{
    if (sock >= 0)
        ::close(sock);
    sock = -1;
    // Dropping buffered bytes keeps a new connection from reading leftovers of the previous one.
    bufferStart = bufferEnd = 0;
}

bool WebNode::download()
{
    closeStream();
    // This per-attempt state is reset on each call, so a redirect starts from a clean header and
    // body count.
    headerDone = false;
    headerBytes = 0;
    received = 0;
    length = -1;
    sock = connectSocket();
    if (sock < 0) {
        errCode = CANNOT_CONNECT;
        return false;
    }
    const std::string request = std::string(GET_COMM) + url->path + HTTP_SUFFIX;
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd p{sock, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&p, 1, readTimeoutMs) > 0)
            continue;
        // A wait that times out or fails is reported as ETIMEDOUT; any other send error is
        // reported with its own errno text.
        copyText(errText, std::strerror(n < 0 && errno != EAGAIN ? errno : ETIMEDOUT));
        errCode = CANNOT_CONNECT;
        closeStream();
        return false;
    }
    if (asynchronous()) {
        if (!appContext) {
            copyText(errText, "no event loop for asynchronous fetches");
            errCode = CANNOT_CONNECT;
            closeStream();
            return false;
        }
        // asynch_input runs on each readable event. The timer bounds the wait for the first one.
        inputId = XtAppAddInput(appContext, sock, reinterpret_cast<XtPointer>(XtInputReadMask),
                                &WebNode::asynch_input, this);
        timerId = XtAppAddTimeOut(appContext, static_cast<unsigned long>(readTimeoutMs),
                                  &WebNode::asynchTimeoutCB, this);
    }
    return true;
}

bool WebNode::waitReadable()
{
    pollfd p{sock, POLLIN, 0};
    for (;;) {
        // Reached only after EAGAIN. A poll time-out sets timedOut, which lets readLine tell a
        // silent server from a closed stream.
        const int n = ::poll(&p, 1, readTimeoutMs);
        if (n > 0)
            return true;
        if (n == 0) {
            timedOut = true;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

bool WebNode::fill()
{
    bufferStart = bufferEnd = 0;
    for (;;) {
        // The buffer is refilled only once it is empty, so no unread bytes are lost.
        const ssize_t n = ::recv(sock, streamBuffer, sizeof streamBuffer, 0);
        if (n > 0) {
            bufferEnd = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || !waitReadable())
            return false;
    }
}

// Reads up to delim into errText, at most LINE_LENGTH characters (a longer line comes out in
// pieces); the delimiter is dropped. A last line cut by the end of the stream still counts.
WebNode::Line WebNode::readLine(char delim)
{
    std::size_t n = 0;
    for (;;) {
        if (bufferStart == bufferEnd && !fill()) {
            errText[n] = '\0';
            // Text cut by the end of the stream is Read. A read time-out is Failed, even with
            // partial text. An empty end, or any other receive error, is End.
            return n > 0 && !timedOut ? Line::Read : (timedOut ? Line::Failed : Line::End);
        }
        // headerBytes counts across every line, so the cap bounds the whole header, not just one
        // line.
        if (++headerBytes > MAX_HEADER_BYTES) {
            errText[n] = '\0';
            return Line::Overflow;
        }
        const char c = streamBuffer[bufferStart++];
        if (c == delim)
            break;
        errText[n++] = c;
        if (n == LINE_LENGTH)
            break;
    }
    errText[n] = '\0';
    return Line::Read;
}

// Parses the response header. Answers 0 with length set and the body buffer made,
// FOLLOW_REDIRECT with the target in location (synchronous mode), or an error code.
int WebNode::recvHeader(char *location)
{
    // A stream that ends before a status line leaves status empty. With no OK code in it, the
    // fetch fails with DOWNLOAD_FAILED.
    if (readLine('\n') == Line::Failed)
        return -2;
    char status[512];
    copyText(status, errText);
    status[std::strcspn(status, "\r")] = '\0'; // shown as the detail of a failure

    if (std::strstr(status, MPERM_CODE) || std::strstr(status, MTEMP_CODE)) {
        Line r;
        while ((r = readLine('\n')) == Line::Read && !endsHeader(errText)) {
            const char *field = std::strstr(errText, LOC_FIELD);
            if (!field)
                continue;
            if (asynchronous())
                return DOWNLOAD_FAILED; // redirects are not followed asynchronously
            // The value starts after the first colon, with leading spaces and tabs skipped.
            const char *value = std::strchr(errText, ':') + 1;
            while (*value == ' ' || *value == '\t')
                ++value;
            copyText(location, value);
            location[std::strcspn(location, "\r")] = '\0';
            return FOLLOW_REDIRECT;
        }
        if (r == Line::Failed)
            return -2;
        if (r == Line::Overflow)
            return DOWNLOAD_FAILED;
        copyText(errText, status); // a redirect without a location: the status line says why
        return DOWNLOAD_FAILED;
    }
    if (!std::strstr(status, OK_CODE)) {
        copyText(errText, status);
        return DOWNLOAD_FAILED;
    }

    long long announced = -1;
    bool lengthLine = false;
    Line r;
    // The loop stops at the first length line. A header that ends, or a stream that closes,
    // without one leaves announced at -1.
    while ((r = readLine('\n')) == Line::Read && !endsHeader(errText)) {
        if (std::strstr(errText, CONT_FIELD_1) || std::strstr(errText, CONT_FIELD_2)) {
            lengthLine = true;
            const char *p = std::strchr(errText, ':') + 1;
            while (*p == ' ' || *p == '\t')
                ++p;
            char *end = nullptr;
            errno = 0;
            const long long v = std::strtoll(p, &end, 10);
            // "abc", "-5" and a number too large for long long all leave announced at -1, which
            // gives NO_LENGTH.
            if (end != p && errno == 0 && v >= 0)
                announced = v;
            break;
        }
    }
    if (r == Line::Failed)
        return -2;
    if (r == Line::Overflow)
        return DOWNLOAD_FAILED;
    if (announced < 0)
        return NO_LENGTH; // also for a length that is not a number
    if (announced > MAX_BODY_LENGTH)
        return NO_MEMORY;
    length = static_cast<int>(announced);
    capacity = 0;
    std::free(data);
    data = nullptr;
    // Only up to the preallocation limit is taken now. makeRoom grows the buffer as the body
    // arrives.
    if (!reserve(std::min(length, PREALLOCATION_LIMIT)))
        return NO_MEMORY;
    // The rest of the header is read through its blank line, so that bufferStart points at the
    // first body byte.
    if (lengthLine) {
        while ((r = readLine('\n')) == Line::Read && !endsHeader(errText)) {
        }
        if (r == Line::Failed)
            return -2;
        if (r == Line::Overflow)
            return DOWNLOAD_FAILED;
    }
    headerDone = true;
    return 0;
}

bool WebNode::reserve(int want)
{
    if (data && want <= capacity)
        return true;
    // At least one byte is allocated, so even an empty body leaves data non-null.
    const int newCapacity = std::max(want, 1);
    auto *grown =
        static_cast<unsigned char *>(std::realloc(data, static_cast<std::size_t>(newCapacity)));
    if (!grown)
        return false;
    data = grown;
    capacity = newCapacity;
    return true;
}

// Room for more of the body once the buffer is full: it grows with what arrives (doubling keeps
// the copies few), never beyond the announced length.
bool WebNode::makeRoom()
{
    if (received < capacity)
        return true;
    // With a 4096-byte buffer full and 1,000,000 bytes announced, it grows to 65,536 bytes. Near
    // the end it grows only to the announced length.
    const long long doubled = std::max(2LL * capacity, 64LL * 1024);
    return reserve(static_cast<int>(std::min<long long>(length, doubled)));
}

// Moves the body bytes that came in with the header into data; false without memory.
int WebNode::takeBuffered()
{
    // If 1500 bytes followed the header and length is 1000, the first 1000 are kept and the rest
    // are ignored.
    const int have = static_cast<int>(
        std::min<std::size_t>(bufferEnd - bufferStart, static_cast<std::size_t>(length)));
    if (!reserve(std::max(have, std::min(length, PREALLOCATION_LIMIT))))
        return -1;
    std::memcpy(data, streamBuffer + bufferStart, static_cast<std::size_t>(have));
    bufferStart += static_cast<std::size_t>(have);
    received = have;
    return have;
}

void WebNode::fetchSynchronously()
{
    for (;;) {
        if (!download())
            return;
        char location[512];
        const int rc = recvHeader(location);
        // -2 means the server fell silent while the header was being read.
        if (rc == -2) {
            failWithURL(DOWNLOAD_FAILED); // silent server
            closeStream();
            return;
        }
        if (rc != FOLLOW_REDIRECT) {
            if (rc != 0) {
                errCode = static_cast<unsigned>(rc);
                closeStream();
                return;
            }
            synch_input();
            closeStream();
            return;
        }
        closeStream();
        // Each Location counts, whether or not it leads anywhere new.
        if (++redirects > MAX_REDIRECTS) {
            copyText(errText, location);
            errCode = DOWNLOAD_FAILED;
            return;
        }
        URL next;
        // A relative Location such as "/b.wrl" has neither prefix and ends the fetch as
        // INVALID_URL.
        if (!next.setURL(location)) {
            copyText(errText, location);
            errCode = INVALID_URL;
            return;
        }
        *url = next;
        // The target may be in the cache already (entries are made under the final URL).
        if (url->isHttp() && lookUp(url->text().c_str()))
            return;
    }
}

void WebNode::synch_input()
{
    if (takeBuffered() < 0) {
        errCode = NO_MEMORY;
        return;
    }
    while (received < length) {
        if (!makeRoom()) {
            errCode = NO_MEMORY;
            return;
        }
        // Bytes are read straight into data after what has already arrived.
        const ssize_t n =
            ::recv(sock, data + received, static_cast<std::size_t>(capacity - received), 0);
        if (n > 0) {
            received += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitReadable())
            continue;
        // A peer that closes early, or any other receive error, ends the fetch. settle then trims
        // length to what arrived.
        failWithURL(DOWNLOAD_FAILED);
        return;
    }
    finish();
}

void WebNode::asynch_input(void *self, int *, XtInputId *)
{
    auto *node = static_cast<WebNode *>(self);
    // The first readable event parses the whole header. fill may poll inside this callback while
    // later header lines are still on their way.
    if (!node->headerDone) {
        char location[512];
        const int rc = node->recvHeader(location);
        if (rc != 0) {
            if (rc == -2)
                node->failWithURL(DOWNLOAD_FAILED);
            else
                node->errCode = static_cast<unsigned>(rc);
            node->endAsynchronous();
            return;
        }
        if (node->takeBuffered() < 0) {
            node->errCode = NO_MEMORY;
            node->endAsynchronous();
            return;
        }
    } else {
        if (!node->makeRoom()) {
            node->errCode = NO_MEMORY;
            node->endAsynchronous();
            return;
        }
        const ssize_t n = ::recv(node->sock, node->data + node->received,
                                 static_cast<std::size_t>(node->capacity - node->received), 0);
        // Nothing is ready yet, so the next event is awaited.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            node->failWithURL(DOWNLOAD_FAILED);
            node->endAsynchronous();
            return;
        }
        node->received += static_cast<int>(n);
    }
    node->reportReceived();
    // A zero-length body skips this and finishes at once.
    if (node->received < node->length) {
        // Still coming: the time-out counts from the last piece.
        XtRemoveTimeOut(node->timerId);
        node->timerId = XtAppAddTimeOut(appContext, static_cast<unsigned long>(readTimeoutMs),
                                        &WebNode::asynchTimeoutCB, node);
        return;
    }
    node->finish();
    node->endAsynchronous();
}

void WebNode::asynchTimeoutCB(void *self, XtIntervalId *)
{
    auto *node = static_cast<WebNode *>(self);
    // Xt removes a timer once it fires; clearing timerId keeps it from being removed a second
    // time.
    node->timerId = 0; // Xt has already dropped it
    node->failWithURL(DOWNLOAD_FAILED);
    node->endAsynchronous();
}

void WebNode::endAsynchronous()
{
    if (inputId)
        XtRemoveInput(inputId);
    if (timerId)
        XtRemoveTimeOut(timerId);
    // Clearing the ids keeps the destructor from removing the registrations again once the
    // callback deletes the node.
    inputId = 0;
    timerId = 0;
    closeStream();
    reportEnd(); // the callback deletes this node
}

void WebNode::replaceData(unsigned char *newData, int newLength)
{
    std::free(data);
    data = newData;
    length = newLength;
    // Capacity follows the new buffer, so a later reserve does not assume room that is missing.
    capacity = newLength;
}

int WebNode::uncompressDEM()
{
    unsigned char *out = nullptr;
    int outLength = 0;
    const int rc = tiledecode::uncompressDEM(data, length, &out, &outLength);
    if (out)
        replaceData(out, outLength);
    return rc;
}

int WebNode::uncompressTex()
{
    unsigned char *out = nullptr;
    int outLength = 0;
    const int rc = tiledecode::uncompressTex(data, length, &out, &outLength);
    if (out)
        replaceData(out, outLength);
    // With an image (grey after a codec failure), the code comes back positive. Without one it
    // comes back negative: -5 when the output buffer could not be allocated.
    return out ? rc : -rc;
}

int WebNode::processPPM()
{
    unsigned char *out = nullptr;
    int outLength = 0;
    const int rc = tiledecode::processPPM(data, length, &out, &outLength);
    if (out)
        replaceData(out, outLength);
    return rc;
}

int WebNode::transformTex()
{
    unsigned char *out = nullptr;
    int outLength = 0;
    const int rc = tiledecode::transformTex(data, length, keepOrientation, &out, &outLength);
    if (out)
        replaceData(out, outLength);
    return rc;
}

void WebNode::finish()
{
    // From here on length is the body as received, which is also what the decoders read.
    length = received;
    errText[0] = '\0'; // the header parser's last line is no error detail
    const std::string key = url->text();
    // The kind is taken from the final URL after redirects, and that URL's text is also the cache
    // key.
    const tiledecode::BodyKind kind = tiledecode::bodyKind(key.c_str());
    int rc = 0;
    bool usable = true; // the body may be cached
    if (kind == tiledecode::BodyKind::TWV) {
        // A codec failure still yields a grey image, which is cached like any other.
        rc = uncompressTex();
        // A grey image after a codec failure stays usable, and errCode is still 6.
        usable = rc >= 0;
        rc = rc < 0 ? -rc : rc;
    } else if (kind == tiledecode::BodyKind::DWV) {
        rc = uncompressDEM();
        usable = rc == 0;
    } else if (kind == tiledecode::BodyKind::PPM) {
        rc = processPPM();
        usable = rc == 0;
    }
    if (tiledecode::isDecodedTexture(key.c_str()) && usable) {
        // A texture whose width and height differ fails here with 6 and is not cached.
        const int t = transformTex();
        if (t != 0) {
            rc = t;
            usable = false;
        }
    }
    errCode = static_cast<unsigned>(rc);
    // Plain bodies are cached exactly as received; decoded tiles and textures are cached in their
    // decoded form.
    if (usable)
        cache().cacheIt(key.c_str(), reinterpret_cast<const char *>(data), length);
}
