// The viewer's HTTP/1.0 fetcher: one node per fetch, synchronous or driven by the Xt loop.
#pragma once

#include <cstddef>

class Cache;
class URL;

// Xt's handle types, declared as Xt does so that this header does not pull in Xlib.
typedef struct _XtAppStruct *XtAppContext;
typedef unsigned long XtInputId;
typedef unsigned long XtIntervalId;

// The fetch's outcome texts, indexed by WebNode::errCode.
extern const char *const WN_ERROR[7];

// Told about every asynchronous fetch (see WebNode::setObserver): its start, the bytes of its
// body as they arrive, and its end just before the fetch's own callback runs.
class FetchObserver {
public:
    virtual ~FetchObserver() = default;
    virtual void fetchStarted(const char *url) = 0;
    virtual void fetchReceived(long long bytes) = 0;
    // why: the outcome text and its detail when failed.
    virtual void fetchEnded(const char *url, bool failed, const char *why) = 0;
};

class WebNode {
public:
    using DoneCB = void (*)(WebNode *, void *);

    // Protocol constants.
    static constexpr const char *OK_CODE = "200";
    static constexpr const char *MPERM_CODE = "301";
    static constexpr const char *MTEMP_CODE = "302";
    static constexpr const char *GET_COMM = "GET ";
    static constexpr const char *HTTP_SUFFIX = " HTTP/1.0\n\n";
    static constexpr const char *LOC_FIELD = "Location:";
    static constexpr const char *CONT_FIELD_1 = "Content-length:";
    static constexpr const char *CONT_FIELD_2 = "Content-Length:";
    static constexpr const char *CAR_RETURN = "\r";

    // Bodies announced longer than this are refused (code 5).
    static constexpr long long MAX_BODY_LENGTH = 256LL * 1024 * 1024;
    // The body buffer starts at most this big and grows as bytes arrive, so that a length
    // announced by a server costs nothing until the data is there.
    static constexpr int PREALLOCATION_LIMIT = 1024 * 1024;
    // Redirects followed one after another by a synchronous fetch.
    static constexpr int MAX_REDIRECTS = 5;
    static constexpr std::size_t STREAM_BUFFER = 4096;
    static constexpr std::size_t LINE_LENGTH = 511;
    // A header longer than this is refused (code 3): an endless header must not hang a viewer.
    static constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;

    // Starts the fetch of url. With doneCB null the fetch has ended when the constructor
    // returns (read errCode, data, length). With doneCB set the constructor returns at once and
    // doneCB(node, userData) runs exactly once when the fetch ends -- already inside the
    // constructor after a cache hit or an early failure; the callback owns and deletes the node.
    // keepOrientation 0 transposes downloaded textures.
    WebNode(const char *text, DoneCB callback, void *ud, int keep);

    // The same with a typed completion callback, such as void cb(WebNode*, SoURLTexture2*).
    template <class T>
    WebNode(const char *text, void (*callback)(WebNode *, T *), T *ud, int keep)
        : WebNode(text, reinterpret_cast<GenericCB>(callback), &invokeTyped<T>,
                  static_cast<void *>(ud), keep)
    {
    }

    // Closes the connection if open and frees data unless dataTaken is set.
    ~WebNode();
    WebNode(const WebNode &) = delete;
    WebNode &operator=(const WebNode &) = delete;

    // The WN_ERROR text of errCode; errText holds the detail (possibly empty).
    const char *getErrMsg() const;

    // The process's download cache, made from GIS_CACHE_DIR on first use (which ends the
    // process with "Cannot find GIS_CACHE_DIR\n" when it is not set).
    static Cache &cache();
    // Makes c the cache of every later fetch; null returns to the one of GIS_CACHE_DIR.
    static void setCache(Cache *c);
    // The Xt application context that drives asynchronous fetches.
    static void setAppContext(XtAppContext app);
    // Time-outs for connecting and for each wait for data, in milliseconds. The defaults are
    // 10 s and 30 s, or both from GIS_NET_TIMEOUT (seconds) when it is set.
    static void setTimeouts(int connectMs, int readMs);
    // The observer of every later asynchronous fetch (null for none).
    static void setObserver(FetchObserver *observer);
    static FetchObserver *getObserver();

    int keepOrientation = 0;
    char errText[512];
    void *userData = nullptr;
    URL *url = nullptr;
    unsigned char *data = nullptr; // malloc'd; free() it after setting dataTaken
    int length = -1;
    unsigned errCode = 0;
    int received = 0;
    bool headerDone = false;
    bool dataTaken = false;

private:
    using GenericCB = void (*)();
    using Thunk = void (*)(GenericCB, WebNode *, void *);

    template <class T> static void invokeTyped(GenericCB callback, WebNode *node, void *ud)
    {
        reinterpret_cast<void (*)(WebNode *, T *)>(callback)(node, static_cast<T *>(ud));
    }

    WebNode(const char *text, GenericCB callback, Thunk th, void *ud, int keep);

    enum class Line { Read, End, Failed, Overflow };

    bool asynchronous() const { return doneCB != nullptr; }
    void settle();
    void reportEnd();
    bool lookUp(const char *key);
    bool download();
    int connectSocket();
    void closeStream();
    Line readLine(char delim);
    bool fill();
    bool waitReadable();
    int recvHeader(char *location);
    bool reserve(int want);
    bool makeRoom();
    int takeBuffered();
    void synch_input();
    void fetchSynchronously();
    static void asynch_input(void *self, int *fd, XtInputId *id);
    static void asynchTimeoutCB(void *self, XtIntervalId *id);
    void endAsynchronous();
    void finish();
    void failWithURL(unsigned code);
    int uncompressDEM();
    int uncompressTex();
    int processPPM();
    int transformTex();
    void replaceData(unsigned char *newData, int newLength);

    GenericCB doneCB = nullptr;
    Thunk thunk = nullptr;
    int sock = -1;
    int capacity = 0;
    int redirects = 0;
    std::size_t headerBytes = 0;
    bool timedOut = false;
    char streamBuffer[STREAM_BUFFER];
    std::size_t bufferStart = 0;
    std::size_t bufferEnd = 0;
    XtInputId inputId = 0;
    XtIntervalId timerId = 0;
    // For the observer: what was asked for, and the body bytes it has been told about.
    char *requested = nullptr;
    long long reported = 0;
    void reportReceived();
};
