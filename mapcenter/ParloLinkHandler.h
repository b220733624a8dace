// The TCP link to the collaboration system: registration, mode query, control messages and the
// relay of viewer messages that arrive from the other participants.
#pragma once

#include "protocol/ControlProtocol.h"

#include <ace/Event_Handler.h>
#include <ace/Message_Block.h>
#include <ace/SOCK_Stream.h>

class ControlCenter;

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
    int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override;
    ACE_HANDLE get_handle() const override;
    void set_handle(ACE_HANDLE handle) override;

    // Header, then header.length() bytes from the block's read position; 0 or -1.
    int send_msg(ControlHeader &h, ACE_Message_Block &block);
    void viewerSpawned(const unsigned char &id);
    void viewerClosed(const unsigned char &id);
    // Sends the control message registered under id (msgCSYNCI, msgAUPDT, ...).
    void sendControl(const unsigned char &id);

    // Fallback of the dispatcher for messages addressed to viewers: hands them to every viewer.
    static PSTATUS viewerMsgHandler(ACE_SOCK_Stream &stream, ControlHeader &h, void *center);

private:
    static ACE_SOCK_Stream connectedStream(int appId, int port);
    void sendWithID(unsigned char msgID, const unsigned char &id);

    ControlProtocol protocol;
    ControlCenter *center;
    ControlMsg *handlers[CONTROL_TABLE_SIZE];
};
