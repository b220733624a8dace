// The control centre's instantiation on the collaboration link: header over TCP, handlers
// derived from ControlMessage, a table of 5 IDs, the fall-back and the mode query.
#pragma once

#include "ControlMessage.h"
#include "FixedVector.h"
#include "MsgHeader.h"
#include "ProtocolInterface.h"

#include <cstddef>

#include <ace/ACE.h>
#include <ace/LSOCK_Stream.h>
#include <ace/Message_Block.h>
#include <ace/SOCK_Stream.h>

using ControlHeader = MsgHeader<ACE_SOCK_Stream>;
using ControlMsg = ControlMessage<ControlHeader>;
using ControlMsgTable = FixedVector<ControlMsg *>;
using ControlProtocol = ProtocolInterface<ControlMsg, ControlMsgTable>;
using ControlFallback = ControlProtocol::Fallback;

// The relay of viewer traffic reads headers of the local socket pairs without a dispatcher.
using RelayHeader = MsgHeader<ACE_LSOCK_Stream>;

// IDs 0 to 4 carry the viewers and the selection, 5 to 7 the hand-over of the lead.
constexpr int CONTROL_TABLE_SIZE = 8;

// Receives the payload of a message addressed to viewers into block (initialised to its
// length), ready for relaying: PS_OK, or PS_READ_ERROR when it cannot be held or fewer bytes
// arrive (the link is unusable then).
template <class Stream>
PSTATUS receiveRelayPayload(const Stream &stream, const MsgHeader<Stream> &h,
                            ACE_Message_Block &block)
{
    const std::size_t n = static_cast<std::size_t>(h.length());
    if (block.init(n) != 0 || (n > 0 && block.base() == nullptr))
        return PS_READ_ERROR;
    if (n > 0) {
        if (ACE::recv_n(stream.get_handle(), block.wr_ptr(), n) != static_cast<ssize_t>(n))
            return PS_READ_ERROR;
        block.wr_ptr(n);
    }
    return PS_OK;
}

// Relays one message: the header, then header.length() bytes from the block's read position.
// 0 when all went out; -1 when the block holds less or a write failed.
template <class Stream>
int relayMessage(MsgHeader<Stream> &h, const Stream &stream, const ACE_Message_Block &block)
{
    if (h.write(stream) != 0)
        return -1;
    const std::size_t n = static_cast<std::size_t>(h.length());
    if (n == 0)
        return 0;
    if (block.length() < n)
        return -1;
    return ACE::send_n(stream.get_handle(), block.rd_ptr(), n) == static_cast<ssize_t>(n) ? 0 : -1;
}
