#include "platform/values/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "platform/values/errors.h"

namespace brannic {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet, -1 outside it.
const std::array<int, 256>& decodeTable() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
  }();
  return table;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // OpenSSL's encoder writes the standard alphabet with "=" padding and no
  // line breaks, and a NUL after the text. It takes an int length: long
  // inputs go through in pieces of whole 3-byte groups.
  constexpr std::size_t kPiece = std::size_t{3} << 28;  // 768 MiB
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[written]),
                        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string base64Decode(std::string_view text) {
  const auto& table = decodeTable();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int quad = 0;        // position inside the current group of four
  int padNeeded = 0;   // "=" still expected to close a short group
  bool done = false;
  std::size_t dataChars = 0;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '=') {
      // Padding counts only where a group can end short (after 2 or 3 data
      // characters); a stray "=" elsewhere is skipped like any other
      // character outside the alphabet.
      if (quad >= 2) {
        if (padNeeded == 0) padNeeded = 4 - quad;
        if (--padNeeded == 0) {
          done = true;
          quad = 0;
          break;
        }
      }
      continue;
    }
    const int v = table[c];
    if (v < 0) continue;
    padNeeded = 0;
    ++dataChars;
    acc = (acc << 6) | static_cast<unsigned>(v);
    ++quad;
    if (quad == 2) {
      out += static_cast<char>((acc >> 4) & 0xff);
    } else if (quad == 3) {
      out += static_cast<char>((acc >> 2) & 0xff);
    } else if (quad == 4) {
      out += static_cast<char>(acc & 0xff);
      acc = 0;
      quad = 0;
    }
  }
  if (!done && quad != 0) {
    if (quad == 1)
      throw ValueError("Invalid base64-encoded string: number of data characters (" +
                       std::to_string(dataChars) +
                       ") cannot be 1 more than a multiple of 4");
    throw ValueError("Incorrect padding");
  }
  return out;
}

std::string base64DecodeStrict(std::string_view text) {
  const auto& table = decodeTable();
  std::size_t dataChars = 0;
  bool padded = false;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (table[c] >= 0) {
      ++dataChars;
    } else if (c == '=') {
      padded = true;
    } else if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
      throw ValueError("Invalid base64-encoded string: a character outside the alphabet");
    }
  }
  // Servers may leave the padding of the last group out.
  if (!padded && dataChars % 4 >= 2) return base64Decode(std::string(text) + std::string(4 - dataChars % 4, '='));
  return base64Decode(text);
}

}  // namespace brannic
