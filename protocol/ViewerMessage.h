// Base of the viewer's message handlers: knows its viewer and whether a message addressed it.
#pragma once

#include "Message.h"

class SoXtWebViewer;

// The viewer's own one-bit ID. Defined by the viewer program (and by tests that stand in for
// it), so that the protocol library carries no GUI dependency.
unsigned char viewerOwnVID(const SoXtWebViewer *viewer);

template <class Header> class ViewerMessage : public Message<Header> {
public:
    ViewerMessage(SoXtWebViewer *owner, unsigned char msgID, unsigned char vID, int length)
        : Message<Header>(msgID, vID, length), viewer(owner)
    {
    }

    // Stores a new vID in the own header and returns the previous one.
    unsigned char setVID(const unsigned char &vID)
    {
        const unsigned char old = this->header.vID();
        this->header.setVID(vID);
        return old;
    }

    // addressed = (received vID AND the viewer's own ID) != 0.
    void checkVID(const Header &received)
    {
        addressed = (received.vID() & viewerOwnVID(viewer)) != 0 ? 1 : 0;
    }

    SoXtWebViewer *viewer; // not owned
    int addressed = 0;
};
