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
    // The length is bounded by the header check, so this allocation is too.
    ACE_Message_Block block;
    if (block.init(static_cast<std::size_t>(header.length())) != 0 ||
        (header.length() > 0 && block.base() == nullptr)) {
        center.viewerClosed(this);
        return 0;
    }
    if (header.length() > 0) {
        const ssize_t got = ACE::recv_n(peer.get_handle(), block.wr_ptr(),
                                        static_cast<std::size_t>(header.length()));
        if (got != header.length()) {
            center.viewerClosed(this);
            return 0;
        }
        block.wr_ptr(static_cast<std::size_t>(got));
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
