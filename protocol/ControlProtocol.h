// The control centre's instantiation on the collaboration link: header over TCP, handlers
// derived from ControlMessage, a table of 5 IDs, the fall-back and the mode query.
#pragma once

#include "ControlMessage.h"
#include "FixedVector.h"
#include "MsgHeader.h"
#include "ProtocolInterface.h"

#include <ace/LSOCK_Stream.h>
#include <ace/SOCK_Stream.h>

using ControlHeader = MsgHeader<ACE_SOCK_Stream>;
using ControlMsg = ControlMessage<ControlHeader>;
using ControlMsgTable = FixedVector<ControlMsg *>;
using ControlProtocol = ProtocolInterface<ControlMsg, ControlMsgTable>;
using ControlFallback = ControlProtocol::Fallback;

// The relay of viewer traffic reads headers of the local socket pairs without a dispatcher.
using RelayHeader = MsgHeader<ACE_LSOCK_Stream>;

constexpr int CONTROL_TABLE_SIZE = 5;
