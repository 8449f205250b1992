// Decoding a screenshot file's bytes into pixels: the one decoding of a
// screenshot that the OCR engines and the image analysis share, and the
// bound that keeps a screenshot from taking all the memory.
//
// A file of a megabyte can declare an image of 20,000 x 20,000 pixels
// (highly compressible pixels): decoded, it takes 1.2 GB, and the keypoint
// detection's scale space on it several times that. So the size an image
// declares is read from its header before anything is decoded, and an image
// beyond the bound is refused. The bound lies far beyond any device screen
// (the largest, 8K television panels, have 7680 x 4320 = 33 Mpx):
//   * at most 16,384 pixels a side, and
//   * at most 64 Mpx (67,108,864 pixels) in all.
//
// Only the formats whose header is read here are decoded: PNG (what the
// device servers send), JPEG, BMP and WebP. Bytes of any other kind (which
// OpenCV might decode without a bound: TIFF, JPEG 2000, PNM, ...) are
// refused as not an image that can be decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv {
class Mat;
}

namespace brannic {

inline constexpr std::int64_t kScreenshotMaxSide = 16384;
inline constexpr std::int64_t kScreenshotMaxPixels = std::int64_t{64} * 1024 * 1024;

struct ImageSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The size that the image's header declares, for the formats decoded here
// (PNG, JPEG, BMP, WebP); nothing for bytes of another kind or a header cut
// short or malformed. Reads the header alone.
std::optional<ImageSize> declaredImageSize(std::string_view bytes);

// Whether an image of that size lies within the bound above.
bool withinScreenshotBound(const ImageSize& size);

// ValueError naming `origin` when the bytes' header declares an image
// beyond the bound; bytes whose header is not read here pass (the decoding
// judges them). For the places that receive a screenshot before anything
// decodes it.
void refuseOversizeScreenshot(std::string_view bytes, const std::string& origin);

// Decodes the bytes of a screenshot file into a 3-channel 8-bit BGR image
// (whatever the file holds: grey levels, an alpha channel). `origin` names
// where the bytes came from ("'<path>'" for a file, the command for a
// server's answer; may be empty), and every error's text ends with ": " and
// it. ValueError:
//   "the screenshot holds no image data" (no bytes at all);
//   "the screenshot bytes are not an image that can be decoded" (not one of
//     the formats above, a malformed header, or a body the decoder cannot
//     read);
//   "the screenshot is too large: W x H pixels (...)" (beyond the bound).
// Each call counts in `screenshotDecodeCount`.
cv::Mat decodeScreenshotBytes(const std::string& bytes, const std::string& origin = std::string());

// Where the two screenshots of a search came from, for the errors about
// their bytes: "'<path>'" of the recorded (`old`) and of the live
// (`current`) screenshot file; empty when unknown (an error then names no
// origin).
struct ScreenshotOrigins {
  std::string old;
  std::string current;
};

// Screenshots decoded by `decodeScreenshotBytes` since the process started
// (every thread), for tests and benchmarks that check that a search decodes
// each screenshot once.
std::uint64_t screenshotDecodeCount();

}  // namespace brannic
