// Explicit instantiations of the framing templates used by both programs, compiled once here.
#include "ControlProtocol.h"
#include "ViewerProtocol.h"

template class MsgHeader<ACE_LSOCK_Stream>;
template class MsgHeader<ACE_SOCK_Stream>;
template class FixedVector<ViewerMsg *>;
template class FixedVector<ControlMsg *>;
