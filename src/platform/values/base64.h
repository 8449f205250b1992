// The one Base64 codec of the system (RFC 4648, standard alphabet).
// Screenshots travel between the WebDriver server, the recorder, the
// repairer, the image analysis and the OCR service as the Base64 form of the
// PNG file's bytes. The encoder is OpenSSL's; the decoders are written here,
// since they follow the host's decoders (skipping, padding and error texts)
// where OpenSSL's refuses or reads differently.
#pragma once

#include <string>
#include <string_view>

namespace brannic {

// The Base64 form of `bytes`, padded with "=", without line breaks.
std::string base64Encode(std::string_view bytes);

// Decodes Base64 text leniently, as the script host's default decoder does:
// characters outside the alphabet (line breaks, blanks, ...) are skipped,
// and padding ends the data once a group is complete. Raises ValueError
// ("Incorrect padding", or the "1 more than a multiple of 4" form) when the
// remaining characters do not make whole groups.
std::string base64Decode(std::string_view text);

// Decodes Base64 text that comes from a server: line breaks and blanks are
// skipped, any other character outside the alphabet (and "=") is refused
// with ValueError; the padding of the last group may be left out; a last
// group of a single character is refused as in `base64Decode`.
std::string base64DecodeStrict(std::string_view text);

}  // namespace brannic
