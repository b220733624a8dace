// What the viewer is loading: counts of items (fetches) and tiles being built, bytes, the
// texture layer asked for and the failures, as one status line.
#pragma once

#include "viewer/net/WebNode.h"

#include <functional>
#include <string>

class LoadProgress : public FetchObserver {
public:
    // Runs after every change of the counts.
    void setChanged(std::function<void()> changed) { onChange = std::move(changed); }

    void fetchStarted(const char *url) override;
    void fetchReceived(long long bytes) override;
    void fetchEnded(const char *url, bool failed, const char *why) override;
    // Tiles whose elevation is being decoded and built into terrain.
    void buildsStarted(int tiles);
    void buildEnded();
    // The texture layer being fetched (its key); empty for none.
    void setLayer(const std::string &key);

    // Whether anything is still on its way.
    bool active() const { return started > ended || building > 0; }
    // The status line: empty when there is nothing to say.
    std::string text() const;
    // Forgets the counts and failures of loads that have ended (the next load counts from 0).
    void clear();

    int itemsStarted() const { return started; }
    int itemsEnded() const { return ended; }
    int itemsFailed() const { return failed; }
    long long bytesReceived() const { return bytes; }
    int tilesBuilding() const { return building; }

private:
    void beginIfIdle();
    void changed();

    int started = 0;
    int ended = 0;
    int failed = 0;
    int building = 0;
    long long bytes = 0;
    std::string layer;
    std::string lastFailure;
    std::function<void()> onChange;
};
