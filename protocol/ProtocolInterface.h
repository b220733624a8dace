// The dispatcher: reads headers, hands each message to the handler registered for its ID,
// discards messages without handler and sends messages through their handlers.
#pragma once

#include "FixedVector.h"
#include "MsgHeader.h"

#include <ace/ACE.h>
#include <ace/Time_Value.h>

#include <sys/socket.h>

enum PSTATUS {
    PS_OK = 0,
    PS_READ_ERROR = 1,  // a header or a handler's payload could not be read: link unusable
    PS_TRASH_ERROR = 2, // a message without handler could not be discarded completely
    PS_NO_TYPE = 3,     // getMsgType: no handler for this ID
    PS_ADD_ERROR = 4,   // addMsgType: the table refused the entry
};

// Mode code carried in the vID byte of the answer to the mode query.
constexpr unsigned char MODE_MASTER = 10;
// Message ID of the mode query and its answer.
constexpr unsigned char MODE_QUERY_ID = 1;
// Seconds allowed for each receive while discarding an unknown message.
constexpr int TRASH_TIMEOUT_SECONDS = 10;

// What a traffic observer is told about one message.
enum TraceEvent {
    TRACE_EXECUTED,   // received and handed to its handler
    TRACE_DISCARDED,  // received without handler and discarded (or the discard failed)
    TRACE_READ_ERROR, // its handler could not read the payload
    TRACE_SENT,       // written completely
    TRACE_SEND_ERROR, // the write failed
};

template <class Msg, class Vector> class ProtocolInterface {
public:
    using Header = typename Msg::HeaderType;
    using Stream = typename Msg::Stream;
    using Fallback = PSTATUS (*)(Stream &, Header &, void *);
    // Debugging observer of every message received or sent; null (the default) costs one test.
    using Tracer = void (*)(TraceEvent, const Header &, void *arg);

    ProtocolInterface(const Stream &s, int size)
        : table(static_cast<unsigned char>(size), nullptr), header(1, 0, 0, CHANNEL_QUERY),
          stream(s), status(PS_OK)
    {
    }

    ProtocolInterface(const ProtocolInterface &) = delete;
    ProtocolInterface &operator=(const ProtocolInterface &) = delete;

    int addMsgType(const unsigned char &id, Msg *handler)
    {
        table.addItem(id, handler);
        return table.status() != FV_OK ? PS_ADD_ERROR : PS_OK;
    }

    int getMsgType(const unsigned char &id, Msg *&handler)
    {
        handler = table[id];
        if (!table) {
            handler = nullptr;
            return PS_NO_TYPE;
        }
        return PS_OK;
    }

    // Viewer form: every message is dispatched by its ID.
    PSTATUS processMsg()
    {
        if (header.read(stream) != 0)
            return PS_READ_ERROR;
        return dispatch();
    }

    // Control-centre form: a header whose vID differs from myVID goes to the fallback, which
    // consumes the payload itself.
    PSTATUS processMsg(const unsigned char &myVID, Fallback fallback, void *arg)
    {
        if (header.read(stream) != 0)
            return PS_READ_ERROR;
        if (header.vID() != myVID)
            return fallback(stream, header, arg);
        return dispatch();
    }

    // Drains every message already queued; stops at the first failure and never waits for a
    // message whose first byte has not arrived.
    PSTATUS processAllMsgs()
    {
        do {
            status = processMsg();
        } while (status == PS_OK && bytesWaiting());
        return status;
    }

    PSTATUS processAllMsgs(const unsigned char &myVID, Fallback fallback, void *arg)
    {
        do {
            status = processMsg(myVID, fallback, arg);
        } while (status == PS_OK && bytesWaiting());
        return status;
    }

    // Sends through the handler registered for id; failures and unregistered IDs are silent.
    int sendMsg(const unsigned char &id)
    {
        Msg *handler = table[id];
        if (handler != nullptr) {
            const int result = handler->write(stream);
            if (tracer_ != nullptr)
                tracer_(result == 0 ? TRACE_SENT : TRACE_SEND_ERROR, handler->ownHeader(),
                        tracerArg_);
        }
        return 0;
    }

    // As sendMsg(id), with the given vID in the handler's header for this one write only.
    int sendMsg(const unsigned char &id, const unsigned char &vID)
    {
        Msg *handler = table[id];
        if (handler != nullptr) {
            const unsigned char old = handler->setVID(vID);
            const int result = handler->write(stream);
            if (tracer_ != nullptr)
                tracer_(result == 0 ? TRACE_SENT : TRACE_SEND_ERROR, handler->ownHeader(),
                        tracerArg_);
            handler->setVID(old);
        }
        return 0;
    }

    // Discards length payload bytes in 64-byte chunks, allowing 10 s for each receive.
    int trashMsg(const int &length)
    {
        unsigned char scratch[64];
        const ACE_Time_Value timeout(TRASH_TIMEOUT_SECONDS, 0);
        const int chunks = length / 64;
        const int rest = length % 64;
        for (int i = 0; i < chunks; ++i) {
            if (ACE::recv_n(stream.get_handle(), scratch, sizeof scratch, &timeout) != 64)
                return PS_TRASH_ERROR;
        }
        if (rest > 0 && ACE::recv_n(stream.get_handle(), scratch, static_cast<std::size_t>(rest),
                                    &timeout) != rest)
            return PS_TRASH_ERROR;
        return PS_OK;
    }

    // Sends the mode query and waits for its answer, discarding every other message meanwhile.
    // The answer is the header with the query's ID and no payload: a message with the same ID
    // and a payload (a viewer's URL, a viewer's end) is another one. 0 when the answer says
    // master, 1 for any other answer or a broken link.
    int askMode()
    {
        if (header.write(stream) != 0)
            return 1;
        for (;;) {
            if (header.read(stream) != 0)
                return 1;
            if (isModeAnswer(header))
                return header.vID() == MODE_MASTER ? 0 : 1;
            if (trashMsg(header.length()) != PS_OK)
                return 1;
        }
    }

    static bool isModeAnswer(const Header &h)
    {
        return h.msgID() == MODE_QUERY_ID && h.length() == 0;
    }

    // Installs (or with null removes) the traffic observer.
    void setTracer(Tracer tracer, void *arg)
    {
        tracer_ = tracer;
        tracerArg_ = arg;
    }

    const Stream &getStream() const { return stream; }
    PSTATUS getStatus() const { return status; }
    const Header &lastHeader() const { return header; }

private:
    PSTATUS dispatch()
    {
        Msg *handler = table[header.msgID()];
        if (handler == nullptr) {
            const PSTATUS result = static_cast<PSTATUS>(trashMsg(header.length()));
            if (tracer_ != nullptr)
                tracer_(TRACE_DISCARDED, header, tracerArg_);
            return result;
        }
        if (handler->read(stream, header) != 0) {
            if (tracer_ != nullptr)
                tracer_(TRACE_READ_ERROR, header, tracerArg_);
            return PS_READ_ERROR;
        }
        if (tracer_ != nullptr)
            tracer_(TRACE_EXECUTED, header, tracerArg_);
        handler->execute();
        return PS_OK;
    }

    bool bytesWaiting() const
    {
        char c;
        return ACE::recv(stream.get_handle(), &c, 1, MSG_PEEK, &ACE_Time_Value::zero) > 0;
    }

    Vector table;
    Header header;
    Stream stream;
    PSTATUS status;
    Tracer tracer_ = nullptr;
    void *tracerArg_ = nullptr;
};
