// Reading the gateway's NATS credentials and TLS settings from a file.
#include "platform/parlo/Credentials.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace parlo {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so lines of a file with CRLF endings
// parse alike; a line made only of these gives "".
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

int applyCredentialsFile(natsOptions *opts, const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "parlo: cannot read the credentials file %s\n", path.c_str());
        return -1;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    // NATS' own credentials file (user JWT and seed) is handed to the client as it is.
    if (text.find("BEGIN NATS USER JWT") != std::string::npos) {
        // No separate seed file is named: the one file carries both the user JWT and the seed.
        const natsStatus s = natsOptions_SetUserCredentialsFromFiles(opts, path.c_str(), nullptr);
        if (s != NATS_OK) {
            std::fprintf(stderr, "parlo: unusable credentials file %s\n", path.c_str());
            return -1;
        }
        return 0;
    }
    // A name given twice keeps its last value, since each line overwrites the entry.
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        // The split is at the first '=', so a value may itself hold '=': "password = a=b" gives
        // name "password" and value "a=b".
        const auto eq = t.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "parlo: %s:%d: expected NAME = VALUE\n", path.c_str(), lineNo);
            return -1;
        }
        const std::string name = trim(t.substr(0, eq));
        static const char *const known[] = {"user",     "password", "token", "tls_ca",
                                            "tls_cert", "tls_key",  "creds"};
        // Names outside this list are refused rather than ignored, so a misspelt setting fails the
        // whole file.
        if (std::find_if(std::begin(known), std::end(known),
                         [&](const char *k) { return name == k; }) == std::end(known)) {
            std::fprintf(stderr, "parlo: %s:%d: unknown setting %s\n", path.c_str(), lineNo,
                         name.c_str());
            return -1;
        }
        values[name] = trim(t.substr(eq + 1));
    }
    // Settings are applied in this fixed order, whatever their order in the file, and the first
    // refusal stops the rest; settings already applied stay on opts.
    natsStatus s = NATS_OK;
    if (values.count("user") != 0)
        s = natsOptions_SetUserInfo(opts, values["user"].c_str(), values["password"].c_str());
    if (s == NATS_OK && values.count("token") != 0)
        s = natsOptions_SetToken(opts, values["token"].c_str());
    if (s == NATS_OK && values.count("creds") != 0)
        s = natsOptions_SetUserCredentialsFromFiles(opts, values["creds"].c_str(), nullptr);
    if (s == NATS_OK && values.count("tls_ca") != 0) {
        // Naming a CA file also switches the connection to TLS.
        s = natsOptions_SetSecure(opts, true);
        if (s == NATS_OK)
            s = natsOptions_LoadCATrustedCertificates(opts, values["tls_ca"].c_str());
    }
    if (s == NATS_OK && values.count("tls_cert") != 0)
        s = natsOptions_LoadCertificatesChain(opts, values["tls_cert"].c_str(),
                                              values["tls_key"].c_str());
    if (s != NATS_OK) {
        std::fprintf(stderr, "parlo: the settings of %s cannot be used: %s\n", path.c_str(),
                     natsStatus_GetText(s));
        return -1;
    }
    return 0;
}

} // namespace parlo
