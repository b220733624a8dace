// The NATS credentials and TLS settings of a gateway or of parlo-replay, from a file: either a
// NATS .creds file (user JWT and seed), or NAME = VALUE lines with user, password, token, creds
// (the path of a .creds file), tls_ca, tls_cert and tls_key. Values are never logged.
#pragma once

#include <nats/nats.h>

#include <string>

namespace parlo {

// Applies the file's settings to opts; 0 on success, -1 with a log line naming the file (and the
// line or setting at fault) otherwise.
int applyCredentialsFile(natsOptions *opts, const std::string &path);

} // namespace parlo
