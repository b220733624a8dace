// The TCP link to the collaboration system: registration, mode query, control messages and the
// relay of viewer messages that arrive from the other participants.
#pragma once

#include "mapcenter/OutputQueue.h"
#include "protocol/ControlProtocol.h"

#include <ace/Event_Handler.h>
#include <ace/Message_Block.h>
#include <ace/SOCK_Stream.h>

#include <string>

class ControlCenter;

// Bytes waiting for the collaboration system above which the viewers are no longer read, below
// which they are read again, and beyond which the link counts as lost.
constexpr std::size_t PARLO_QUEUE_HIGH = 4u * 1024u * 1024u;
constexpr std::size_t PARLO_QUEUE_LOW = 1024u * 1024u;
constexpr std::size_t PARLO_QUEUE_LIMIT = 4u * MAX_PAYLOAD_LENGTH;

// Connects to the collaboration system on the local host and sends the 4-byte application ID.
// Prints "socket", "connect" or "write" with the system's error text and exits with status 0 when
// a step fails. Returns the connected socket (close-on-exec).
int registerApp(int appId, int port);

class ParloLinkHandler : public ACE_Event_Handler {
public:
    // Connects, asks for the mode (setting cc.slave), registers the control messages and asks
    // the master for synchronisation. Blocks until done.
    ParloLinkHandler(ControlCenter &cc, int appId, int port);
    ~ParloLinkHandler() override;

    // Processes every message already queued; exits with status 0 when the link is lost.
    int handle_input(ACE_HANDLE) override;
    // The socket takes bytes again: sends what waits.
    int handle_output(ACE_HANDLE) override;
    int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override;
    ACE_HANDLE get_handle() const override;
    void set_handle(ACE_HANDLE handle) override;

    // Header, then header.length() bytes from the block's read position, sent as far as the
    // socket takes them now; the rest waits in the output queue. 0, or -1 when the block holds
    // less than announced or the link failed. Never waits for the collaboration system.
    int send_msg(ControlHeader &h, ACE_Message_Block &block);
    void viewerSpawned(const unsigned char &id);
    void viewerClosed(const unsigned char &id);
    // Sends the control message registered under id (msgCSYNCI, msgAUPDT, ...).
    void sendControl(const unsigned char &id);
    // Makes the next viewer set from a master (msgCSYNCI) start the viewers it names again: a
    // new leader's set is to be taken like a first one.
    void rearmViewerSet();

    // Fallback of the dispatcher for messages addressed to viewers: hands them to every viewer.
    // A mode answer arriving while running (the answer to a request to lead) goes to the owner.
    static PSTATUS viewerMsgHandler(ACE_SOCK_Stream &stream, ControlHeader &h, void *center);

private:
    static ACE_SOCK_Stream connectedStream(int appId, int port);
    void sendWithID(unsigned char msgID, const unsigned char &id);
    // Queues a complete frame; leaves the process (status 0) when the link is hopelessly behind.
    void queueFrame(const std::string &frame);
    void watchOutput();

    ControlProtocol protocol;
    ControlCenter *center;
    ControlMsg *handlers[CONTROL_TABLE_SIZE];
    OutputQueue out{PARLO_QUEUE_LIMIT};
    bool watchingOutput_ = false;
};
