#pragma once

#include <QtGlobal>

namespace qv::mail {

// How a connection to a mail server is protected. The values are stored in
// the account record (a padding byte each for the receiving and the SMTP
// server), so they must not change.
enum class TransportSecurity : quint8 {
    None = 0,     // clear text
    Tls = 1,      // TLS from the first byte (POP3S 995, IMAPS 993, SMTPS 465)
    StartTls = 2, // clear text upgraded by STLS / STARTTLS before the login
};

} // namespace qv::mail
