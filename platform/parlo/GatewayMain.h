// The command line of parlo as a gateway: parlo --nats URL[,URL...] [--creds FILE] [--site NAME]
// [--record] [-l ADDRESS] [-q MAXQUEUE] PORT
#pragma once

namespace parlo {

// True when the arguments ask for the gateway (they name a NATS server).
bool wantsGateway(int argc, char **argv);
// Runs the gateway: its exit status (0 when stopped by a signal, 1 when NATS refused it or could
// not be reached, 2 for a bad command line).
int gatewayMain(int argc, char **argv);

} // namespace parlo
