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

// Makes reads and writes on fd return at once instead of waiting.
void setNonBlocking(int fd);

} // namespace parlo
