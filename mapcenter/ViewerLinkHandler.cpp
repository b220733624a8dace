// One local viewer's link: reads each message the viewer sends and relays it.
#include "mapcenter/ViewerLinkHandler.h"

#include "mapcenter/ControlCenter.h"

#include <ace/ACE.h>
#include <ace/XtReactor/XtReactor.h>

#include <new>

ViewerLinkHandler::ViewerLinkHandler(ControlCenter &cc, int handle)
    : header(0, 0, 0, CHANNEL_DATA), center(cc)
{
    peer.set_handle(handle);
}

int ViewerLinkHandler::handle_input(ACE_HANDLE)
{
    // A failed header read ends the link. Nothing of this object is used after viewerClosed, so
    // each failure path returns at once.
    if (header.read(peer) != 0) {
        center.viewerClosed(this);
        return 0;
    }
    // The length is bounded by the header check, so the payload's allocation is too.
    ACE_Message_Block block;
    // A payload shorter than announced, or a failed read, ends the link the same way as a bad
    // header.
    if (receiveRelayPayload(peer, header, block) != PS_OK) {
        center.viewerClosed(this);
        return 0;
    }
    // Passing this tells sendToParlo which viewer the message came from.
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
    // overflowed_ is never cleared here, so once the queue has overflowed, every later message is
    // refused without being queued.
    if (overflowed_)
        return -1;
    const std::size_t n = static_cast<std::size_t>(h.length());
    if (block.length() < n)
        return -1;
    // Header and payload in one piece, so that the queue never holds half a header.
    std::string frame(HEADER_WIRE_SIZE + n, '\0');
    h.encode(reinterpret_cast<unsigned char *>(&frame[0]));
    if (n > 0)
        frame.replace(HEADER_WIRE_SIZE, n, block.rd_ptr(), n);
    const OutputQueue::Result s = out.push(peer.get_handle(), frame.data(), frame.size());
    if (s == OutputQueue::QUEUE_FULL)
        overflowed_ = true;
    // Called after every push, so write readiness is watched as soon as anything is left waiting.
    watchOutput();
    return s == OutputQueue::QUEUE_OK ? 0 : -1;
}

int ViewerLinkHandler::handle_output(ACE_HANDLE)
{
    out.drain(peer.get_handle());
    watchOutput();
    return 0;
}

void ViewerLinkHandler::watchOutput()
{
    // Writes are watched only while bytes wait and the link can still take them. watchingOutput_
    // keeps register and remove from being called twice in a row.
    const bool want = out.pending() > 0 && !out.broken() && !overflowed_;
    // Without a reactor nothing changes and watchingOutput_ keeps its value, so a later call tries
    // again.
    if (want == watchingOutput_ || center.reactor == nullptr)
        return;
    if (want)
        center.reactor->register_handler(this, ACE_Event_Handler::WRITE_MASK);
    else
        center.reactor->remove_handler(this, ACE_Event_Handler::WRITE_MASK |
                                                 ACE_Event_Handler::DONT_CALL);
    watchingOutput_ = want;
}
