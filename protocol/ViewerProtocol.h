// The viewer's instantiation: header over the local socket pair, handlers derived from
// ViewerMessage, a table of 25 IDs.
#pragma once

#include "FixedVector.h"
#include "MsgHeader.h"
#include "ProtocolInterface.h"
#include "ViewerMessage.h"

#include <ace/LSOCK_Stream.h>

using ViewerHeader = MsgHeader<ACE_LSOCK_Stream>;
using ViewerMsg = ViewerMessage<ViewerHeader>;
using ViewerMsgTable = FixedVector<ViewerMsg *>;
using ViewerProtocol = ProtocolInterface<ViewerMsg, ViewerMsgTable>;

constexpr int VIEWER_TABLE_SIZE = 25;
