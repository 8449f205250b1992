// SHA-256 and HMAC-SHA256, for signing OCR web-service requests without
// sending the secret key itself.
#pragma once

#include <string>
#include <string_view>

namespace brannic {

// The 32-byte digest of `data`.
std::string sha256(std::string_view data);
// HMAC-SHA256 (RFC 2104) of `message` under `key`: 32 bytes.
std::string hmacSha256(std::string_view key, std::string_view message);
// Lower-case hexadecimal form of bytes.
std::string toHex(std::string_view bytes);

}  // namespace brannic
