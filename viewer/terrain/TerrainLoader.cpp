// Elevation loading off the event loop: fetch (Xt-driven), decode and mesh (workers), build
// (the loop's thread, the only one that touches Inventor).
#include "viewer/terrain/TerrainLoader.h"

#include "viewer/net/WebNode.h"
#include "viewer/terrain/DEM.h"
#include "viewer/terrain/SoChunk.h"
#include "viewer/terrain/SoTerrain.h"
#include "viewer/terrain/URLDEM.h"

#include <X11/Intrinsic.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// One tile on its way: filled in by the fetch (body), the worker (grid, levels) and finished
// on the loop's thread. The chunk and its new terrain node are held (referenced) until then.
struct TerrainLoader::Job {
    unsigned generation = 0;
    SoChunk *chunk = nullptr;
    SoTerrain *terrain = nullptr;
    std::string name;
    TerrainMeshSettings settings;
    unsigned char *body = nullptr; // malloc'd by the fetcher
    std::size_t length = 0;
    float **grid = nullptr; // DEM::allocGrid
    int size = 0;
    bool meshed = false;
    TerrainLevel levels[3];

    ~Job()
    {
        std::free(body);
        DEM::freeGrid(grid);
    }
};

// What the loader shares with its workers and with fetches that may outlive it.
struct TerrainLoader::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::unique_ptr<Job>> jobs; // fetched, waiting for a worker
    std::deque<std::unique_ptr<Job>> done; // worked on, waiting for the loop
    bool stopping = false;
    std::atomic<unsigned> generation{0};
    int pipe[2] = {-1, -1}; // workers write a byte when something is done
    std::vector<std::thread> workers;
    TerrainLoader *owner = nullptr; // null once the loader is gone (loop's thread only)

    void work();
};

struct TerrainLoader::Fetch {
    std::shared_ptr<Shared> shared;
    std::unique_ptr<Job> job;
};

namespace {

// Releases what a job holds of the scene; on the loop's thread only.
void release(SoChunk *chunk, SoTerrain *terrain)
{
    if (terrain)
        terrain->unref();
    if (chunk)
        chunk->unref();
}

} // namespace

void TerrainLoader::Shared::work()
{
    // Meshing is background work: the thread that draws and answers the others goes first.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // An abandoned load's tiles only go back to be released.
        if (job->generation == generation.load()) {
            URLDEM dem(job->name.c_str());
            if (job->body != nullptr && dem.takeBody(job->body, job->length) == 0) {
                job->size = dem.getSize();
                job->grid = dem.takeData();
            }
            std::free(job->body);
            job->body = nullptr;
            if (job->grid != nullptr && SoTerrain::meshesOffThread(job->settings)) {
                SoTerrain::meshLevels(job->grid, job->size, job->settings, job->levels);
                job->meshed = true;
            }
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            done.push_back(std::move(job));
        }
        const char byte = 1;
        // A full pipe already holds a wake-up for the loop.
        (void)!::write(pipe[1], &byte, 1);
    }
}

TerrainLoader::TerrainLoader(XtAppContext context, int workers)
    : shared(std::make_shared<Shared>()), app(context)
{
    shared->owner = this;
    if (::pipe(shared->pipe) == 0) {
        for (int fd : shared->pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        inputId = XtAppAddInput(app, shared->pipe[0], reinterpret_cast<XtPointer>(XtInputReadMask),
                                &TerrainLoader::resultsReady, this);
    }
    Shared *s = shared.get();
    for (int i = 0; i < (workers < 1 ? 1 : workers); ++i)
        shared->workers.emplace_back([s] { s->work(); });
}

TerrainLoader::~TerrainLoader()
{
    cancel();
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->stopping = true;
    }
    shared->wake.notify_all();
    for (std::thread &t : shared->workers)
        t.join();
    shared->owner = nullptr;
    for (auto *queue : {&shared->jobs, &shared->done}) {
        for (auto &job : *queue)
            release(job->chunk, job->terrain);
        queue->clear();
    }
    if (inputId)
        XtRemoveInput(inputId);
    for (int fd : shared->pipe)
        if (fd >= 0)
            ::close(fd);
}

void TerrainLoader::load(const std::vector<SoChunk *> &chunks, const std::string &demDir,
                         TileDone onTile, BlockDone onBlock)
{
    cancel();
    tileDone = std::move(onTile);
    blockDone = std::move(onBlock);
    remaining = static_cast<int>(chunks.size());
    if (remaining == 0) {
        if (blockDone)
            blockDone();
        return;
    }
    const unsigned generation = shared->generation.load();
    for (SoChunk *chunk : chunks) {
        auto fetch = new Fetch{shared, std::unique_ptr<Job>(new Job)};
        Job &job = *fetch->job;
        job.generation = generation;
        job.chunk = chunk;
        chunk->ref();
        job.terrain = chunk->makeTerrain();
        job.terrain->ref();
        job.settings = job.terrain->getMeshSettings();
        job.name = chunk->demName(demDir);
        if (URLDEM(job.name.c_str()).getName()[0] == '\0') {
            // A name too long to fetch: flat, as a failed fetch.
            fetched(nullptr, fetch);
            continue;
        }
        // The callback may run before the constructor returns (a cache hit); either way it
        // deletes the node.
        new WebNode(job.name.c_str(), &TerrainLoader::fetched, fetch, 0);
    }
}

void TerrainLoader::cancel()
{
    ++shared->generation;
    remaining = 0;
}

void TerrainLoader::fetched(WebNode *node, Fetch *fetch)
{
    std::unique_ptr<Fetch> owned(fetch);
    std::unique_ptr<Job> job = std::move(fetch->job);
    Shared &s = *fetch->shared;
    if (node != nullptr && node->errCode == 0 && node->data != nullptr && node->length >= 0) {
        node->dataTaken = true;
        job->body = node->data;
        job->length = static_cast<std::size_t>(node->length);
    }
    delete node;
    if (s.owner == nullptr || job->generation != s.generation.load()) {
        release(job->chunk, job->terrain);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.jobs.push_back(std::move(job));
    }
    s.wake.notify_one();
}

void TerrainLoader::resultsReady(void *self, int *, unsigned long *)
{
    static_cast<TerrainLoader *>(self)->takeResults();
}

void TerrainLoader::takeResults()
{
    char bytes[256];
    while (::read(shared->pipe[0], bytes, sizeof bytes) > 0) {
    }
    std::deque<std::unique_ptr<Job>> ready;
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        ready.swap(shared->done);
    }
    // One tile at a time: each gets its own turn of the loop, so that events and messages
    // are handled between two tiles being built.
    while (!ready.empty()) {
        std::unique_ptr<Job> job = std::move(ready.front());
        ready.pop_front();
        if (job->generation != shared->generation.load()) {
            release(job->chunk, job->terrain);
            continue;
        }
        finish(*job);
        if (!ready.empty()) {
            std::lock_guard<std::mutex> hold(shared->lock);
            for (auto it = ready.rbegin(); it != ready.rend(); ++it)
                shared->done.push_front(std::move(*it));
            const char byte = 1;
            (void)!::write(shared->pipe[1], &byte, 1);
            break;
        }
    }
}

void TerrainLoader::finish(Job &job)
{
    SoTerrain *t = job.terrain;
    if (job.grid != nullptr) {
        t->adoptGrid(job.grid, job.size);
        job.grid = nullptr;
        if (job.meshed)
            t->buildFromLevels(job.levels);
        else
            t->build();
    } else {
        t->fakeDEM();
        t->build();
    }
    job.chunk->setTerrain(t);
    SoChunk *chunk = job.chunk;
    release(nullptr, t);
    --remaining;
    // The callbacks may start a new load (and so cancel this one).
    const unsigned generation = shared->generation.load();
    if (tileDone)
        tileDone(chunk);
    chunk->unref();
    if (generation == shared->generation.load() && remaining == 0 && blockDone) {
        BlockDone done = blockDone;
        done();
    }
}
