// The listening socket of the collaboration server and of its gateways.
#pragma once

#include <string>

namespace parlo {

// Opens a non-blocking TCP socket listening on address (IPv4) and port (0: any free one) and
// sets boundPort to the port it got. Returns the descriptor, or -1 after a message on standard
// error naming what failed.
int openListener(const std::string &address, int port, int &boundPort);

// A port operand: a whole decimal number from 0 to 65535 and nothing else.
bool parsePort(const std::string &text, int &port);

// Appends what the non-blocking socket fd has to `in`, at most wire::READ_CHUNK bytes (so that
// one busy sender cannot starve the rest). False when the peer has closed the link or it failed.
bool readChunk(int fd, std::string &in);

// Makes reads and writes on fd return at once instead of waiting.
void setNonBlocking(int fd);

} // namespace parlo
