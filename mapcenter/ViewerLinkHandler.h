// One local viewer's link: reads each message the viewer sends and relays it.
#pragma once

#include "mapcenter/OutputQueue.h"
#include "protocol/ControlProtocol.h"

#include <ace/Event_Handler.h>
#include <ace/LSOCK_Stream.h>
#include <ace/Message_Block.h>

class ControlCenter;

// Bytes that may wait for one viewer before it counts as not reading: twice the largest message,
// so that a viewer busy for a while (loading a scene) is never closed for one burst.
constexpr std::size_t VIEWER_QUEUE_LIMIT = 2u * MAX_PAYLOAD_LENGTH + 2u * HEADER_WIRE_SIZE;

class ViewerLinkHandler : public ACE_Event_Handler {
public:
    // Wraps the control centre's end of the viewer's socket pair.
    ViewerLinkHandler(ControlCenter &cc, int handle);

    // Receives one message and relays it to the collaboration system and the other viewers.
    // When the link ends the handler is forgotten and deleted: it must not be used afterwards.
    int handle_input(ACE_HANDLE) override;
    // The socket takes bytes again: sends what waits, and stops watching once all went out.
    int handle_output(ACE_HANDLE) override;
    int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override;
    ACE_HANDLE get_handle() const override;
    void set_handle(ACE_HANDLE handle) override;

    // Header, then header.length() bytes from the block's read position, sent as far as the
    // socket takes them now; the rest waits in the output queue. 0 when all was sent or queued,
    // -1 when the block holds less than the header announces, the link failed or the queue
    // passed VIEWER_QUEUE_LIMIT (then overflowed() is true and the viewer is to be closed).
    int send_msg(RelayHeader &h, ACE_Message_Block &block);
    bool overflowed() const { return overflowed_; }
    std::size_t queued() const { return out.pending(); }

private:
    void watchOutput();

    ACE_LSOCK_Stream peer;
    RelayHeader header;
    ControlCenter &center;
    OutputQueue out{VIEWER_QUEUE_LIMIT};
    bool watchingOutput_ = false;
    bool overflowed_ = false;
};
