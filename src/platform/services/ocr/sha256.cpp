/*
 * Wraps OpenSSL's SHA-256 digest and HMAC-SHA256, returning the raw digest bytes as a string, and
 * renders bytes as lowercase hex. Both digest helpers throw RuntimeError when OpenSSL reports a
 * failure.
 */
#include "platform/services/ocr/sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/values/errors.h"

namespace brannic {

std::string sha256(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr) != 1)
    throw RuntimeError("SHA-256 digest failed");
  // len is 32 for SHA-256, and the bytes are binary, so toHex gives the printable form.
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmacSha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The key length is narrowed to int because HMAC takes it as an int.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len))
    throw RuntimeError("HMAC-SHA256 failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string toHex(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // Each byte gives two digits, high nibble first, e.g. 0x3f gives "3f".
    out += hex[c >> 4];
    out += hex[c & 0xf];
  }
  return out;
}

}  // namespace brannic
