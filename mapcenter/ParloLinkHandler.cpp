// The TCP link to the collaboration system: registration, mode query, control messages and the
// relay of viewer messages that arrive from the other participants.
#include "mapcenter/ParloLinkHandler.h"

#include "mapcenter/ControlCenter.h"
#include "protocol/msgAUPDT.h"
#include "protocol/msgCSYNCI.h"
#include "protocol/msgCSYNCR.h"
#include "protocol/msgVKILD.h"
#include "protocol/msgVSPWD.h"

#include <ace/ACE.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int registerApp(int appId, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // Address 0 reaches the local host.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);

    // Close-on-exec: a viewer must not keep the collaboration link open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        std::exit(0);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(0);
    }
    unsigned char id[4];
    wire::putI32(id, appId);
    if (ACE::send_n(fd, id, sizeof id) != static_cast<ssize_t>(sizeof id)) {
        std::perror("write");
        std::exit(0);
    }
    return fd;
}

ACE_SOCK_Stream ParloLinkHandler::connectedStream(int appId, int port)
{
    ACE_SOCK_Stream s;
    s.set_handle(registerApp(appId, port));
    return s;
}

ParloLinkHandler::ParloLinkHandler(ControlCenter &cc, int appId, int port)
    : protocol(connectedStream(appId, port), CONTROL_TABLE_SIZE), center(&cc), handlers{}
{
    center->slave = protocol.askMode() == 0 ? 0 : 1;
    if (center->launchButton != nullptr)
        XtSetSensitive(center->launchButton, center->slave == 0 ? True : False);

    handlers[0] = new msgVSPWD<ControlHeader>(center);
    handlers[1] = new msgVKILD<ControlHeader>(center);
    handlers[2] = new msgCSYNCR<ControlHeader>(center);
    handlers[3] = new msgCSYNCI<ControlHeader>(center);
    handlers[4] = new msgAUPDT<ControlHeader>(center);
    for (unsigned char i = 0; i < CONTROL_TABLE_SIZE; ++i)
        protocol.addMsgType(i, handlers[i]);

    protocol.sendMsg(msgCSYNCR<ControlHeader>::ID);
}

ParloLinkHandler::~ParloLinkHandler()
{
    for (ControlMsg *h : handlers)
        delete h;
}

int ParloLinkHandler::handle_input(ACE_HANDLE)
{
    if (protocol.processAllMsgs(0, &ParloLinkHandler::viewerMsgHandler, center) == PS_READ_ERROR)
        std::exit(0);
    return 0;
}

int ParloLinkHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask)
{
    ::close(get_handle());
    return 0;
}

ACE_HANDLE ParloLinkHandler::get_handle() const
{
    return protocol.getStream().get_handle();
}

void ParloLinkHandler::set_handle(ACE_HANDLE) {}

int ParloLinkHandler::send_msg(ControlHeader &h, ACE_Message_Block &block)
{
    return relayMessage(h, protocol.getStream(), block);
}

void ParloLinkHandler::sendWithID(unsigned char msgID, const unsigned char &id)
{
    ControlMsg *handler = nullptr;
    if (protocol.getMsgType(msgID, handler) != PS_OK)
        return;
    handler->set(&id);
    protocol.sendMsg(msgID);
}

void ParloLinkHandler::viewerSpawned(const unsigned char &id)
{
    sendWithID(msgVSPWD<ControlHeader>::ID, id);
}

void ParloLinkHandler::viewerClosed(const unsigned char &id)
{
    sendWithID(msgVKILD<ControlHeader>::ID, id);
}

void ParloLinkHandler::sendControl(const unsigned char &id)
{
    protocol.sendMsg(id);
}

PSTATUS ParloLinkHandler::viewerMsgHandler(ACE_SOCK_Stream &stream, ControlHeader &h, void *arg)
{
    auto *cc = static_cast<ControlCenter *>(arg);
    ACE_Message_Block block;
    if (receiveRelayPayload(stream, h, block) != PS_OK)
        return PS_READ_ERROR;
    RelayHeader relay(h.msgID(), h.vID(), h.length(), h.channelType());
    cc->sendToViewers(relay, block);
    return PS_OK;
}
