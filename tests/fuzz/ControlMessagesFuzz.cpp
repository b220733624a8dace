// Fuzzes the control centre's links: what the collaboration server sends (the answer to the
// mode query, the control messages 0 to 4 and the viewer messages relayed from the other
// participants) and what a local viewer sends, each through a real socket pair.
//
// The first input byte picks the link, the rest is the stream. The control messages run their
// own execute against a recording stand-in of the control centre: starting viewers, answering
// synchronisation and moving the selection need the map window and its processes.
#include "FuzzSupport.h"

#include "protocol/ControlProtocol.h"

#include <ace/LSOCK_Stream.h>
#include <ace/Message_Block.h>
#include <ace/SOCK_Stream.h>

#include <memory>
#include <string>
#include <vector>

// What the control messages call on their owner, recorded instead of acted on.
class ControlCenter {
public:
    struct IDs {
        unsigned char bits = 0;
        const unsigned char *bitvec() const { return &bits; }
    };

    void setSelArea(const unsigned short (&area)[4])
    {
        for (int i = 0; i < 4; ++i)
            selArea[i] = area[i];
    }
    int spawnNewViewer(unsigned char id)
    {
        if ((ids.bits & id) != 0)
            return 1;
        ids.bits = static_cast<unsigned char>(ids.bits | id);
        return 0;
    }
    int viewerClosed(const unsigned char &id)
    {
        ids.bits = static_cast<unsigned char>(ids.bits & ~id);
        return 0;
    }
    void sendSynchro() { ++synchros; }
    void masterLeft() { ++mastersLeft; }
    void leaderIs(const std::string &name, const std::string &host) { leader = name + "@" + host; }
    void sendToViewers(RelayHeader &header, ACE_Message_Block &block)
    {
        relayed += block.length() + header.length();
    }

    IDs ids;
    unsigned short selArea[4] = {0, 0, 0, 0};
    int synchros = 0;
    int mastersLeft = 0;
    std::string leader;
    std::string participantName = "fuzz";
    std::string hostName = "localhost";
    std::size_t relayed = 0;
};

#include "protocol/msgAUPDT.h"
#include "protocol/msgCSYNCI.h"
#include "protocol/msgCSYNCR.h"
#include "protocol/msgLEADER.h"
#include "protocol/msgMLEFT.h"
#include "protocol/msgTAKECTL.h"
#include "protocol/msgVKILD.h"
#include "protocol/msgVSPWD.h"

namespace {

// The collaboration link's fall-back, as the control centre's: viewer messages are relayed.
PSTATUS relayToViewers(ACE_SOCK_Stream &stream, ControlHeader &h, void *arg)
{
    ACE_Message_Block block;
    if (receiveRelayPayload(stream, h, block) != PS_OK)
        return PS_READ_ERROR;
    RelayHeader relay(h.msgID(), h.vID(), h.length(), h.channelType());
    static_cast<ControlCenter *>(arg)->sendToViewers(relay, block);
    return PS_OK;
}

void collaborationLink(int handle, ControlCenter &center)
{
    ACE_SOCK_Stream stream;
    stream.set_handle(handle);
    ControlProtocol protocol(stream, CONTROL_TABLE_SIZE);
    // The mode query goes out first; its answer decides master or slave.
    fuzz::consume(protocol.askMode());
    std::vector<std::unique_ptr<ControlMsg>> handlers;
    handlers.emplace_back(new msgVSPWD<ControlHeader>(&center));
    handlers.emplace_back(new msgVKILD<ControlHeader>(&center));
    handlers.emplace_back(new msgCSYNCR<ControlHeader>(&center));
    handlers.emplace_back(new msgCSYNCI<ControlHeader>(&center));
    handlers.emplace_back(new msgAUPDT<ControlHeader>(&center));
    handlers.emplace_back(new msgMLEFT<ControlHeader>(&center));
    handlers.emplace_back(new msgTAKECTL<ControlHeader>(&center));
    handlers.emplace_back(new msgLEADER<ControlHeader>(&center));
    static_assert(CONTROL_TABLE_SIZE == 8, "every control message has its handler here");
    for (unsigned char i = 0; i < CONTROL_TABLE_SIZE; ++i)
        protocol.addMsgType(i, handlers[i].get());
    while (protocol.processAllMsgs(0, &relayToViewers, &center) == PS_OK) {
    }
}

// A local viewer's link: each message is read whole and relayed, until the viewer is gone.
void viewerLink(int handle, ControlCenter &center)
{
    ACE_LSOCK_Stream peer;
    peer.set_handle(handle);
    RelayHeader header(0, 0, 0, CHANNEL_DATA);
    for (;;) {
        if (header.read(peer) != 0)
            return;
        ACE_Message_Block block;
        if (receiveRelayPayload(peer, header, block) != PS_OK)
            return;
        center.sendToViewers(header, block);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::FedSocket socket(data + 1, size - 1);
    if (!socket.ok())
        return 0;
    ControlCenter center;
    if (data[0] & 1)
        viewerLink(socket.reader(), center);
    else
        collaborationLink(socket.reader(), center);
    fuzz::consume(center.relayed);
    return 0;
}
