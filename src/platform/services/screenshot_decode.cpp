#include "platform/services/screenshot_decode.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>

#include "platform/values/errors.h"

namespace brannic {

namespace {

std::atomic<std::uint64_t> decodeCount{0};

std::uint32_t byteAt(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }

std::uint32_t bigEndian16(std::string_view b, std::size_t i) { return (byteAt(b, i) << 8) | byteAt(b, i + 1); }

std::uint32_t bigEndian32(std::string_view b, std::size_t i) {
  return (bigEndian16(b, i) << 16) | bigEndian16(b, i + 2);
}

std::uint32_t littleEndian16(std::string_view b, std::size_t i) { return byteAt(b, i) | (byteAt(b, i + 1) << 8); }

std::uint32_t littleEndian24(std::string_view b, std::size_t i) {
  return littleEndian16(b, i) | (byteAt(b, i + 2) << 16);
}

std::uint32_t littleEndian32(std::string_view b, std::size_t i) {
  return littleEndian16(b, i) | (littleEndian16(b, i + 2) << 16);
}

bool startsWith(std::string_view b, std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; }

// PNG: the signature, then the IHDR chunk (the decoder refuses a file
// whose first chunk is another): its length, its name, width and height.
std::optional<ImageSize> pngSize(std::string_view b) {
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return ImageSize{bigEndian32(b, 16), bigEndian32(b, 20)};
}

// JPEG: the markers after SOI, read in order as libjpeg reads them (bytes
// before a marker are skipped, as it skips them) up to the first frame
// header (SOFn), which holds the size; a scan or the end before it, or a
// segment cut short, means no image.
std::optional<ImageSize> jpegSize(std::string_view b) {
  std::size_t i = 2;
  while (true) {
    // The next marker: a 0xFF (fill bytes 0xFF repeat it) and a code other
    // than 0x00 (a stuffed byte, no marker).
    while (i < b.size() && byteAt(b, i) != 0xFF) ++i;
    while (i < b.size() && byteAt(b, i) == 0xFF) ++i;
    if (i >= b.size()) return std::nullopt;
    const std::uint32_t code = byteAt(b, i++);
    if (code == 0x00) continue;
    // Markers without a segment: TEM, RST0..RST7.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
    // SOI again, EOI, or a scan before any frame header: nothing to decode.
    if (code == 0xD8 || code == 0xD9 || code == 0xDA) return std::nullopt;
    if (i + 2 > b.size()) return std::nullopt;
    const std::size_t length = bigEndian16(b, i);
    if (length < 2) return std::nullopt;
    const bool frameHeader = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frameHeader) {
      // Length, precision, height, width.
      if (length < 7 || i + 7 > b.size()) return std::nullopt;
      return ImageSize{bigEndian16(b, i + 5), bigEndian16(b, i + 3)};
    }
    i += length;
  }
}

// BMP: the info header's size tells its kind: the OS/2 core header (12
// bytes) holds 16-bit sizes, the Windows ones (36 bytes and more) 32-bit
// signed sizes, a negative height meaning rows from the top.
std::optional<ImageSize> bmpSize(std::string_view b) {
  if (b.size() < 18) return std::nullopt;
  const std::uint32_t header = littleEndian32(b, 14);
  if (header == 12) {
    if (b.size() < 22) return std::nullopt;
    return ImageSize{littleEndian16(b, 18), littleEndian16(b, 20)};
  }
  if (header < 36 || b.size() < 26) return std::nullopt;
  const auto width = static_cast<std::int32_t>(littleEndian32(b, 18));
  const auto height = static_cast<std::int32_t>(littleEndian32(b, 22));
  return ImageSize{std::llabs(width), std::llabs(height)};
}

// WebP: RIFF, "WEBP", then the first chunk: the extended header (VP8X)
// holds the canvas, to which a still image must be equal; a lossy (VP8 )
// or lossless (VP8L) bitstream holds its own size. Any other first chunk is
// not read here.
std::optional<ImageSize> webpSize(std::string_view b) {
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8X") return ImageSize{littleEndian24(b, 24) + 1, littleEndian24(b, 27) + 1};
  if (chunk == "VP8L") {
    if (byteAt(b, 20) != 0x2F) return std::nullopt;
    const std::uint32_t bits = littleEndian32(b, 21);
    return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8 ") {
    // Frame tag (3 bytes), start code, then the 14-bit width and height.
    if (b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
    return ImageSize{littleEndian16(b, 26) & 0x3FFF, littleEndian16(b, 28) & 0x3FFF};
  }
  return std::nullopt;
}

std::string withOrigin(std::string text, const std::string& origin) {
  if (!origin.empty()) text += ": " + origin;
  return text;
}

std::string tooLarge(const ImageSize& size, const std::string& origin) {
  return withOrigin("the screenshot is too large: " + std::to_string(size.width) + " x " +
                        std::to_string(size.height) + " pixels (a screenshot has at most " +
                        std::to_string(kScreenshotMaxSide) + " pixels a side and " +
                        std::to_string(kScreenshotMaxPixels) + " in all)",
                    origin);
}

}  // namespace

std::optional<ImageSize> declaredImageSize(std::string_view bytes) {
  // The signatures by which OpenCV picks its decoder.
  if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return pngSize(bytes);
  if (startsWith(bytes, "\xFF\xD8\xFF")) return jpegSize(bytes);
  if (startsWith(bytes, "BM")) return bmpSize(bytes);
  if (startsWith(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return webpSize(bytes);
  return std::nullopt;
}

bool withinScreenshotBound(const ImageSize& size) {
  return size.width <= kScreenshotMaxSide && size.height <= kScreenshotMaxSide &&
         size.width * size.height <= kScreenshotMaxPixels;
}

void refuseOversizeScreenshot(std::string_view bytes, const std::string& origin) {
  const std::optional<ImageSize> size = declaredImageSize(bytes);
  if (size && !withinScreenshotBound(*size)) throw ValueError(tooLarge(*size, origin));
}

cv::Mat decodeScreenshotBytes(const std::string& bytes, const std::string& origin) {
  decodeCount.fetch_add(1, std::memory_order_relaxed);
  if (bytes.empty()) throw ValueError(withOrigin("the screenshot holds no image data", origin));
  const std::optional<ImageSize> size = declaredImageSize(bytes);
  // (OpenCV takes the buffer's length as an int.)
  if (!size || size->width <= 0 || size->height <= 0 || bytes.size() > static_cast<std::size_t>(INT_MAX))
    throw ValueError(withOrigin("the screenshot bytes are not an image that can be decoded", origin));
  if (!withinScreenshotBound(*size)) throw ValueError(tooLarge(*size, origin));
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1,
                       const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(bytes.data())));
  cv::Mat image;
  try {
    image = cv::imdecode(buffer, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    // A decoder that gives up by throwing rather than by answering nothing.
    image = cv::Mat();
  }
  // The decoded size is the declared one; checked again all the same, so
  // that nothing beyond the bound goes on whatever a decoder did.
  if (image.empty() || !withinScreenshotBound(ImageSize{image.cols, image.rows}))
    throw ValueError(withOrigin("the screenshot bytes are not an image that can be decoded", origin));
  return image;
}

std::uint64_t screenshotDecodeCount() { return decodeCount.load(std::memory_order_relaxed); }

}  // namespace brannic
