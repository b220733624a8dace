// The TCP link to the collaboration system: registration, mode query, control messages and the
// relay of viewer messages that arrive from the other participants.
#include "mapcenter/ParloLinkHandler.h"

#include "mapcenter/ControlCenter.h"
#include "protocol/msgAUPDT.h"
#include "protocol/msgCSYNCI.h"
#include "protocol/msgCSYNCR.h"
#include "protocol/msgLEADER.h"
#include "protocol/msgMLEFT.h"
#include "protocol/msgTAKECTL.h"
#include "protocol/msgVKILD.h"
#include "protocol/msgVSPWD.h"

#include <ace/ACE.h>
#include <ace/XtReactor/XtReactor.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Connects to the port on address 0 and sends appId as a four-byte integer; any failure prints the
// error and ends the process with status 0.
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

// The stream is built in the initialiser list, so registration has finished before askMode. An
// answer of 0 makes this participant master, and only a master may launch viewers.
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
    handlers[5] = new msgMLEFT<ControlHeader>(center);
    handlers[6] = new msgTAKECTL<ControlHeader>(center);
    handlers[7] = new msgLEADER<ControlHeader>(center);
    // Each handler is registered under its slot number, and rearmViewerSet indexes the array by
    // msgCSYNCI's ID, so every slot has to equal its message's ID.
    for (unsigned char i = 0; i < CONTROL_TABLE_SIZE; ++i)
        protocol.addMsgType(i, handlers[i]);

    sendControl(msgCSYNCR<ControlHeader>::ID);
    // A master says who leads; the others learn it from the master's answer to msgCSYNCR.
    if (center->slave == 0)
        sendControl(msgLEADER<ControlHeader>::ID);
}

ParloLinkHandler::~ParloLinkHandler()
{
    for (ControlMsg *h : handlers)
        delete h;
}

// A read error ends the process; returning 0 keeps the handler registered with the reactor.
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

// Deliberately empty: the handle always comes from the protocol's stream.
void ParloLinkHandler::set_handle(ACE_HANDLE) {}

// Called by the reactor when the socket can take more; after draining, watchOutput drops the write
// registration once nothing waits.
int ParloLinkHandler::handle_output(ACE_HANDLE)
{
    out.drain(get_handle());
    watchOutput();
    return 0;
}

// watchingOutput_ avoids registering or removing on every call. DONT_CALL keeps the removal from
// invoking handle_close, which would close the socket. Between PARLO_QUEUE_LOW and
// PARLO_QUEUE_HIGH the viewers' hold state stays as it was.
void ParloLinkHandler::watchOutput()
{
    const bool want = out.pending() > 0 && !out.broken();
    if (want != watchingOutput_ && center->reactor != nullptr) {
        if (want)
            center->reactor->register_handler(this, ACE_Event_Handler::WRITE_MASK);
        else
            center->reactor->remove_handler(this, ACE_Event_Handler::WRITE_MASK |
                                                      ACE_Event_Handler::DONT_CALL);
        watchingOutput_ = want;
    }
    // The viewers wait while the collaboration system is far behind (hysteresis, so that they
    // are not switched on and off for every message).
    if (out.pending() > PARLO_QUEUE_HIGH)
        center->holdViewerInput(true);
    else if (out.pending() < PARLO_QUEUE_LOW)
        center->holdViewerInput(false);
}

// A reader that lets more than the queue's limit pile up ends the process rather than letting
// memory grow.
void ParloLinkHandler::queueFrame(const std::string &frame)
{
    if (out.push(get_handle(), frame.data(), frame.size()) == OutputQueue::QUEUE_FULL) {
        std::fprintf(stderr,
                     "mapcenter: the collaboration system takes nothing (%zu bytes waiting); "
                     "leaving\n",
                     out.pending());
        std::exit(0);
    }
    // A broken link is noticed by the next read, which ends the process.
    watchOutput();
}

// The frame is the encoded header followed by h.length() bytes from the block's read pointer. With
// a length of 10 it is HEADER_WIRE_SIZE + 10 bytes; a block holding fewer than 10 returns -1 and
// sends nothing.
int ParloLinkHandler::send_msg(ControlHeader &h, ACE_Message_Block &block)
{
    const std::size_t n = static_cast<std::size_t>(h.length());
    if (block.length() < n)
        return -1;
    std::string frame(HEADER_WIRE_SIZE + n, '\0');
    h.encode(reinterpret_cast<unsigned char *>(&frame[0]));
    if (n > 0)
        frame.replace(HEADER_WIRE_SIZE, n, block.rd_ptr(), n);
    queueFrame(frame);
    return out.broken() ? -1 : 0;
}

// The ID is stored in the message object before it is written; an unregistered msgID is silently
// ignored.
void ParloLinkHandler::sendWithID(unsigned char msgID, const unsigned char &id)
{
    ControlMsg *handler = nullptr;
    if (protocol.getMsgType(msgID, handler) != PS_OK)
        return;
    handler->set(&id);
    sendControl(msgID);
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
    ControlMsg *handler = nullptr;
    if (protocol.getMsgType(id, handler) != PS_OK || handler == nullptr)
        return;
    // The message writes its frame into a buffer, which goes out through the queue.
    std::string frame;
    handler->captureInto(&frame);
    handler->write(protocol.getStream());
    // The capture is cleared so the handler does not keep pointing at this local string after it
    // goes out of scope.
    handler->captureInto(nullptr);
    queueFrame(frame);
}

// Makes the next viewer-set message count as a first one again.
void ParloLinkHandler::rearmViewerSet()
{
    static_cast<msgCSYNCI<ControlHeader> *>(handlers[msgCSYNCI<ControlHeader>::ID])->firstTime = 1;
}

PSTATUS ParloLinkHandler::viewerMsgHandler(ACE_SOCK_Stream &stream, ControlHeader &h, void *arg)
{
    auto *cc = static_cast<ControlCenter *>(arg);
    // Only the collaboration system's answers travel on the query channel; they are never
    // handed to viewers.
    if (h.channelType() == CHANNEL_QUERY) {
        // The answer's payload is read in 256-byte pieces and thrown away; a length of 600 reads
        // 256, 256, then 88.
        unsigned char scratch[256];
        for (int left = h.length(); left > 0;) {
            const int chunk = left < static_cast<int>(sizeof scratch) ? left : sizeof scratch;
            if (ACE::recv_n(stream.get_handle(), scratch, static_cast<std::size_t>(chunk)) != chunk)
                return PS_READ_ERROR;
            left -= chunk;
        }
        if (ControlProtocol::isModeAnswer(h))
            cc->modeAnswer(h.vID() == MODE_MASTER);
        return PS_OK;
    }
    ACE_Message_Block block;
    if (receiveRelayPayload(stream, h, block) != PS_OK)
        return PS_READ_ERROR;
    // The relay header copies the received fields unchanged, so viewers see the same ID, viewer,
    // length and channel.
    RelayHeader relay(h.msgID(), h.vID(), h.length(), h.channelType());
    cc->sendToViewers(relay, block);
    return PS_OK;
}
