// One local viewer's link: reads each message the viewer sends and relays it.
#pragma once

#include "protocol/ControlProtocol.h"

#include <ace/Event_Handler.h>
#include <ace/LSOCK_Stream.h>
#include <ace/Message_Block.h>

class ControlCenter;

class ViewerLinkHandler : public ACE_Event_Handler {
public:
    // Wraps the control centre's end of the viewer's socket pair.
    ViewerLinkHandler(ControlCenter &cc, int handle);

    // Receives one message and relays it to the collaboration system and the other viewers.
    // When the link ends the handler is forgotten and deleted: it must not be used afterwards.
    int handle_input(ACE_HANDLE) override;
    int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override;
    ACE_HANDLE get_handle() const override;
    void set_handle(ACE_HANDLE handle) override;

    // Header, then header.length() bytes from the block's read position. 0 when all went out,
    // -1 when the header or part of the payload could not be written.
    int send_msg(RelayHeader &h, ACE_Message_Block &block);

private:
    ACE_LSOCK_Stream peer;
    RelayHeader header;
    ControlCenter &center;
};
