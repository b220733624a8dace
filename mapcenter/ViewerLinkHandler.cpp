// One local viewer's link: reads each message the viewer sends and relays it.
#include "mapcenter/ViewerLinkHandler.h"

#include "mapcenter/ControlCenter.h"

#include <ace/ACE.h>

#include <new>

ViewerLinkHandler::ViewerLinkHandler(ControlCenter &cc, int handle)
    : header(0, 0, 0, CHANNEL_DATA), center(cc)
{
    peer.set_handle(handle);
}

int ViewerLinkHandler::handle_input(ACE_HANDLE)
{
    if (header.read(peer) != 0) {
        center.viewerClosed(this);
        return 0;
    }
    // The length is bounded by the header check, so the payload's allocation is too.
    ACE_Message_Block block;
    if (receiveRelayPayload(peer, header, block) != PS_OK) {
        center.viewerClosed(this);
        return 0;
    }
    center.sendToParlo(header, block, this);
    return 0;
}

int ViewerLinkHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask)
{
    peer.close();
    return 0;
}

ACE_HANDLE ViewerLinkHandler::get_handle() const
{
    return peer.get_handle();
}

void ViewerLinkHandler::set_handle(ACE_HANDLE handle)
{
    peer.set_handle(handle);
}

int ViewerLinkHandler::send_msg(RelayHeader &h, ACE_Message_Block &block)
{
    return relayMessage(h, peer, block);
}
