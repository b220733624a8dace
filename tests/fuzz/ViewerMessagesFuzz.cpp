// Fuzzes the viewer's end of its control link: the message framing and the payload decoders of
// every viewer message (camera, URL, layer, world, state, quick synchronisation, dragger,
// simulation and weather messages), fed through a real socket pair into the dispatcher.
//
// What a message does to the scene needs a viewer on a display; this program stands in for
// the viewer's side of each message (its execute and write), and reads every decoded field
// there instead, so that the decoders run here as they run in the viewer.
#include "FuzzSupport.h"

#include "protocol/SimMessages.h"
#include "protocol/msgANIMATE.h"
#include "protocol/msgCAMP.h"
#include "protocol/msgDRAG.h"
#include "protocol/msgMOVEPL.h"
#include "protocol/msgNURL.h"
#include "protocol/msgNWRL.h"
#include "protocol/msgQSYNC.h"
#include "protocol/msgSHOWISO.h"
#include "protocol/msgSHOWSLICE.h"
#include "protocol/msgSHOWWIND.h"
#include "protocol/msgSLAY.h"
#include "protocol/msgSYNCI.h"
#include "protocol/msgSYNCR.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {
// The viewer's own ID: bit 0, so that messages addressed to viewer 1 are executed.
constexpr unsigned char OWN_VID = 1;
} // namespace

unsigned char viewerOwnVID(const SoXtWebViewer *)
{
    return OWN_VID;
}

// --- the viewer's side of each message, reduced to reading what was decoded ---

int msgCAMP::set(const void *)
{
    return 0;
}
int msgCAMP::write(const Stream &)
{
    return 1;
}
void msgCAMP::execute()
{
    fuzz::consume(position);
    fuzz::consume(orientation);
}
int msgNURL::write(const Stream &)
{
    return 1;
}
void msgNURL::execute()
{
    if (url != nullptr)
        fuzz::consume(std::strlen(url));
    delete[] url;
    url = nullptr;
}
int msgSLAY::write(const Stream &)
{
    return 1;
}
void msgSLAY::execute()
{
    fuzz::consume(layer);
}
int msgNWRL::write(const Stream &)
{
    return 1;
}
void msgNWRL::execute()
{
    fuzz::consume(area);
}
void msgSYNCR::execute()
{
    fuzz::consume(target);
}
int msgSYNCI::write(const Stream &)
{
    return 1;
}
void msgSYNCI::execute()
{
    StateReport state;
    if (block != nullptr && decodeState(reinterpret_cast<const unsigned char *>(block->rd_ptr()),
                                        block->length(), state))
        fuzz::consume(state.url.size() + state.area[3]);
    release();
}
int msgQSYNC::write(const Stream &)
{
    return 1;
}
void msgQSYNC::execute()
{
    fuzz::consume(sender);
}
void msgDRAG::execute()
{
    fuzz::consume(x);
}
int msgANIMATE::write(const Stream &)
{
    return 1;
}
void msgANIMATE::execute()
{
    fuzz::consume(state);
}
void msgSHOWSLICE::execute()
{
    fuzz::consume(variable);
}
void msgSHOWISO::execute()
{
    fuzz::consume(level);
}
int msgSHOWWIND::write(const Stream &)
{
    return 1;
}
void msgSHOWWIND::execute()
{
    fuzz::consume(shown);
}
void msgMOVEPL::execute()
{
    fuzz::consume(position());
    fuzz::consume(std::strlen(name()));
}

namespace {

// Reads every field a simulation report carries.
template <class M> void consumeReport(const M &m)
{
    if (m.valid) {
        fuzz::consume(std::strlen(m.report.name));
        fuzz::consume(m.report.values);
    }
}

} // namespace

void msgNGRND::execute()
{
    consumeReport(*this);
}
void msgNAIRB::execute()
{
    consumeReport(*this);
}
void msgABUPD::execute()
{
    consumeReport(*this);
}
void msgABMOVE::execute()
{
    consumeReport(*this);
}
void msgSHOW::execute()
{
    consumeReport(*this);
}
void msgHIDE::execute()
{
    consumeReport(*this);
}
void msgPAUSE::execute()
{
    consumeReport(*this);
}
void msgRESUME::execute()
{
    consumeReport(*this);
}
void msgCSUPD::execute()
{
    consumeReport(*this);
}
void msgFOLLOW::execute()
{
    consumeReport(*this);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FedSocket socket(data, size);
    if (!socket.ok())
        return 0;
    ACE_LSOCK_Stream stream;
    stream.set_handle(socket.reader());

    // The viewer's table, as the viewer fills it.
    std::vector<std::unique_ptr<ViewerMsg>> handlers;
    ViewerProtocol protocol(stream, VIEWER_TABLE_SIZE);
    auto add = [&](unsigned char id, ViewerMsg *m) {
        handlers.emplace_back(m);
        protocol.addMsgType(id, m);
    };
    add(MSG_CAMP, new msgCAMP(nullptr, OWN_VID));
    add(MSG_NURL, new msgNURL(nullptr));
    add(MSG_SLAY, new msgSLAY(nullptr, OWN_VID));
    add(MSG_NWRL, new msgNWRL(nullptr, OWN_VID));
    add(MSG_SYNCR, new msgSYNCR(nullptr, OWN_VID));
    add(MSG_SYNCI, new msgSYNCI(nullptr, OWN_VID));
    add(MSG_QSYNC, new msgQSYNC(nullptr, OWN_VID));
    add(MSG_DRAG, new msgDRAG(nullptr));
    add(MSG_NGRND, new msgNGRND(nullptr));
    add(MSG_NAIRB, new msgNAIRB(nullptr));
    add(MSG_ABUPD, new msgABUPD(nullptr));
    add(MSG_ABMOVE, new msgABMOVE(nullptr));
    add(MSG_SHOW, new msgSHOW(nullptr));
    add(MSG_HIDE, new msgHIDE(nullptr));
    add(MSG_PAUSE, new msgPAUSE(nullptr));
    add(MSG_RESUME, new msgRESUME(nullptr));
    add(MSG_CSUPD, new msgCSUPD(nullptr));
    add(MSG_FOLLOW, new msgFOLLOW(nullptr));
    add(MSG_ANIMATE, new msgANIMATE(nullptr, OWN_VID));
    add(MSG_SHOWSLICE, new msgSHOWSLICE(nullptr, OWN_VID));
    add(MSG_SHOWISO, new msgSHOWISO(nullptr, OWN_VID));
    add(MSG_SHOWWIND, new msgSHOWWIND(nullptr, OWN_VID));
    add(MSG_MOVEPL, new msgMOVEPL(nullptr, OWN_VID));

    // As the viewer's input handler does: drain what is queued until the link ends or fails.
    while (protocol.processAllMsgs() == PS_OK) {
    }
    // The stream's handle belongs to the socket pair.
    stream.set_handle(ACE_INVALID_HANDLE);
    return 0;
}
