// Loads the elevation of a block of terrain tiles without stopping the Xt loop: the tiles are
// fetched through the Xt-driven HTTP client, decoded and meshed on worker threads, and built
// into Inventor nodes back on the thread that runs the loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SoChunk;
class WebNode;

typedef struct _XtAppStruct *XtAppContext;

class TerrainLoader {
public:
    // Runs on the loop's thread after a tile has its terrain.
    using TileDone = std::function<void(SoChunk *)>;
    // Runs on the loop's thread once every tile of the block has its terrain.
    using BlockDone = std::function<void()>;

    // `workers` threads decode and mesh (at least one).
    TerrainLoader(XtAppContext app, int workers);
    // Abandons any load under way; never calls back afterwards.
    ~TerrainLoader();
    TerrainLoader(const TerrainLoader &) = delete;
    TerrainLoader &operator=(const TerrainLoader &) = delete;

    // Starts loading demName(demDir) of every chunk and returns at once. Each chunk ends as
    // SoChunk::setDEM would leave it (a tile that cannot be fetched or read is flat); the
    // chunks are held until then. A load still under way is abandoned first: its tiles are
    // left as they are and its callbacks never run. An empty block is done at once.
    void load(const std::vector<SoChunk *> &chunks, const std::string &demDir, TileDone tileDone,
              BlockDone blockDone);
    // Abandons the load under way, if any.
    void cancel();
    // Tiles of the current load still without their terrain.
    int pending() const { return remaining; }
    bool busy() const { return remaining > 0; }

private:
    struct Shared;
    struct Job;
    struct Fetch;

    static void fetched(WebNode *node, Fetch *fetch);
    static void resultsReady(void *loader, int *fd, unsigned long *id);
    void takeResults();
    void finish(Job &job);

    std::shared_ptr<Shared> shared;
    XtAppContext app;
    unsigned long inputId = 0;
    int remaining = 0;
    TileDone tileDone;
    BlockDone blockDone;
};
