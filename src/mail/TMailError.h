#pragma once

#include <stdexcept>

namespace qv::mail {

// Raised by the message model where a caller's mistake or an undecodable
// uuencoded body must stop the operation. Everything else that is wrong with
// a message becomes a warning on the parsed message.
class TMailError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The text of the error for a character outside the uuencode alphabet.
inline constexpr const char *kUucodeFormatError = "UUCODE message format error";

} // namespace qv::mail
