// The collaboration server: participants register under an application ID, one of them is the
// master, and every message a participant sends reaches the others of its application.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace parlo {

struct Settings {
    std::string address = "127.0.0.1"; // listening address; loopback only unless widened
    int port = 0;
    // While any participant of an application has more than this many bytes waiting to be sent
    // to it, nothing more is read from the other participants of that application: a burst
    // waits in its sender's socket instead of growing the queues here.
    std::size_t highWater = 8u * 1024u * 1024u;
    // A participant with bytes waiting that takes none of them for this long is dropped.
    int stallSeconds = 10;
};

class Server {
public:
    explicit Server(const Settings &settings);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens; 0 on success, -1 with a log line otherwise.
    int open();
    // Serves until stop() is called (async-signal-safe) or an unrecoverable error; returns 0 when
    // stopped, 1 on error.
    int run();
    // Wakes run() and makes it return. Safe to call from a signal handler.
    void stop();

    int boundPort() const { return boundPort_; }

private:
    struct Participant;
    struct Application {
        int master = -1; // participant number of the master, -1 while there is none
        // The master left while others stayed: nobody leads until one of them takes control.
        bool leaderless = false;
        std::vector<int> members;
    };

    void acceptAll();
    bool readFrom(Participant &p);
    bool handleFrame(Participant &p, const unsigned char *frame, std::size_t size);
    void answerMode(Participant &p);
    void takeControl(Participant &p);
    void sendModeAnswer(Participant &p, bool master);
    void tellMasterLeft(Participant &p);
    // True while a participant of the application other than `sender` has more than highWater
    // bytes waiting.
    bool backedUp(std::int32_t app, int sender) const;
    // Drops every participant whose queue has not moved for stallSeconds; returns the
    // milliseconds until the next participant could stall (-1 when none has bytes waiting).
    int dropStalled();
    void enqueue(Participant &p, const unsigned char *data, std::size_t size);
    bool flush(Participant &p);
    void drop(int number, const char *why);

    Settings settings_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int boundPort_ = 0;
    int nextNumber_ = 1;
    std::map<int, std::unique_ptr<Participant>> participants_;
    std::map<std::int32_t, Application> apps_;
};

} // namespace parlo
