// The one decoding of a screenshot: the size read from each format's header
// before anything is decoded, the bound it is held to, and the errors, each
// naming where the bytes came from.
#include "platform/services/screenshot_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/values/errors.h"
#include "support/pictures.h"

namespace brannic {
namespace {

// Encodes an image in memory with OpenCV's encoder for the given extension. If the encoder fails,
// or this build lacks it, the result is an empty string, and the TIFF case further down takes that
// as a sign to skip itself.
std::string encoded(const std::string& ext, const cv::Mat& image, const std::vector<int>& params = {}) {
  std::vector<unsigned char> buf;
  if (!cv::imencode(ext, image, buf, params)) return std::string();
  return std::string(buf.begin(), buf.end());
}

// Two bytes, high byte first, as JPEG stores lengths and sizes; only the low 16 bits of v survive,
// so 30000 (0x7530) is written as 0x75 then 0x30.
std::string bigEndian16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// Four bytes, lowest first, the order the BMP and RIFF fields below are read in: 40 becomes 0x28,
// 0, 0, 0.
std::string littleEndian32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}

// A JPEG segment: marker, length (counting itself), body.
std::string segment(unsigned char marker, const std::string& body) {
  // The two length bytes are part of the count, so a 15-byte frame header is written with length
  // 17; a reader that skips by this length lands exactly on the next marker.
  return std::string("\xFF") + static_cast<char>(marker) + bigEndian16(static_cast<unsigned>(body.size() + 2)) + body;
}

// Height goes before width, as in a JPEG frame header, so a reader that swapped them would report
// 20000 x 30000 for the case built from frameHeader(30000, 20000).
std::string frameHeader(unsigned width, unsigned height) {
  return std::string("\x08") + bigEndian16(height) + bigEndian16(width) + std::string("\x01\x01\x11\x00", 4);
}

// Every hand-built JPEG below starts with these two bytes, before any segment.
const std::string kSoi = "\xFF\xD8";

// 2 + 12 bytes of file header, then a 40-byte info header whose first field is its own size (4 + 4
// + 4 + 28 = 40), 54 bytes in all. The height is cast to unsigned, so -20000 keeps its
// two's-complement bits and a reader must treat it as signed.
std::string bmpHeader(std::int32_t width, std::int32_t height) {
  return "BM" + std::string(12, '\0') + littleEndian32(40) + littleEndian32(static_cast<std::uint32_t>(width)) +
         littleEndian32(static_cast<std::uint32_t>(height)) + std::string(28, '\0');
}

// The RIFF size of 22 counts everything after it: 4 for the form type, 8 for the VP8X chunk's name
// and length, and 10 for its body.
std::string webpExtended(std::uint32_t width, std::uint32_t height) {
  // Each side is stored minus one in three little-endian bytes, so 20000 is written as 19999 and a
  // reader must add the one back.
  auto minusOne24 = [](std::uint32_t v) { return littleEndian32(v - 1).substr(0, 3); };
  return "RIFF" + littleEndian32(22) + "WEBP" + "VP8X" + littleEndian32(10) + std::string(4, '\0') +
         minusOne24(width) + minusOne24(height);
}

// Only the header is read here, so the 20000 x 20000 bomb and a header cut off right after its
// size still give a size; anything the reader cannot vouch for gives nullopt.
TEST(ScreenshotHeader, TheSizeEachFormatDeclares) {
  const cv::Mat colour = devtest::keypointPattern(37, 23, 5);
  cv::Mat grey, withAlpha;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(colour, withAlpha, cv::COLOR_BGR2BGRA);
  // The header declares 20000 x 20000; the cases expect that size straight from the header, so
  // nothing has to be decoded to learn it.
  const std::string bomb = devtest::pngDeclaring(20000, 20000);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ImageSize> size;
  };
  // The PNG cases rest on its fixed layout: 8 signature bytes, then 4 of length, 4 of chunk type,
  // 4 of width and 4 of height, 24 in all. A 23-byte cut loses the last byte of the height, and
  // putting tEXt over bytes 12 to 15 leaves the size bytes in place while the first chunk is no
  // longer the header, so both must be refused.
  std::vector<Case> cases = {
      {"PNG", encoded(".png", colour), ImageSize{37, 23}},
      {"grey PNG", encoded(".png", grey), ImageSize{37, 23}},
      {"PNG with alpha", encoded(".png", withAlpha), ImageSize{37, 23}},
      {"JPEG", encoded(".jpg", colour), ImageSize{37, 23}},
      {"BMP", encoded(".bmp", colour), ImageSize{37, 23}},
      {"PNG bomb", bomb, ImageSize{20000, 20000}},
      {"PNG header alone", bomb.substr(0, 24), ImageSize{20000, 20000}},
      {"PNG cut inside its header", bomb.substr(0, 23), std::nullopt},
      {"PNG whose first chunk is not its header", bomb.substr(0, 12) + "tEXt" + bomb.substr(16), std::nullopt},
      // Application data, bytes between segments and fill bytes before the
      // frame header, as libjpeg skips them.
      {"JPEG frame after other segments",
       kSoi + segment(0xE0, "JFIF" + std::string(10, '\0')) + "junk" + "\xFF\xFF" +
           segment(0xC4, std::string(20, '\x01')) + segment(0xC2, frameHeader(30000, 20000)),
       ImageSize{30000, 20000}},
      {"JPEG scan before any frame", kSoi + segment(0xDA, std::string(8, '\0')) + segment(0xC0, frameHeader(9, 9)),
       std::nullopt},
      {"JPEG cut inside its frame header", kSoi + segment(0xC0, frameHeader(30000, 20000)).substr(0, 8), std::nullopt},
      {"BMP, rows from the top", bmpHeader(20000, -20000), ImageSize{20000, 20000}},
      {"BMP core header",
       "BM" + std::string(12, '\0') + littleEndian32(12) + std::string("\x2c\x01\xc8\x00\x01\x00\x18\x00", 8),
       ImageSize{300, 200}},
      {"WebP extended header", webpExtended(20000, 20000), ImageSize{20000, 20000}},
      {"GIF", std::string("GIF89a\x10\x00\x10\x00", 10) + std::string(20, '\0'), std::nullopt},
      {"TIFF", std::string("II*\0", 4) + std::string(20, '\0'), std::nullopt},
      {"no image", "not a png", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  // The WebP cases run only when this OpenCV build can write WebP; a quality above 100 asks OpenCV
  // for the lossless form, so both WebP kinds are read.
  if (cv::haveImageWriter(".webp")) {
    cases.push_back({"lossy WebP", encoded(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 90}), ImageSize{37, 23}});
    cases.push_back({"lossless WebP", encoded(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 101}), ImageSize{37, 23}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ImageSize> got = declaredImageSize(c.bytes);
    // This is an ASSERT, so a case that wrongly yields a size stops here and c.size, which is
    // empty then, is never dereferenced.
    ASSERT_EQ(got.has_value(), c.size.has_value());
    if (got) {
      EXPECT_EQ(got->width, c.size->width);
      EXPECT_EQ(got->height, c.size->height);
    }
  }
}

// The limits are 16384 pixels a side and 67108864 pixels in all. 16384 x 4096 and 8192 x 8192 are
// both exactly 67108864 and pass; 8193 x 8192 is 67117056 and fails. 16385 x 1 fails on its side
// alone, with only 16385 pixels.
TEST(ScreenshotHeader, TheBoundLiesAtSixteenThousandPixelsASideAndSixtyFourMegapixels) {
  struct Case {
    ImageSize size;
    bool within;
  };
  for (const Case& c : {Case{{1080, 2400}, true}, Case{{16384, 4096}, true}, Case{{8192, 8192}, true},
                        Case{{16385, 1}, false}, Case{{1, 16385}, false}, Case{{8193, 8192}, false},
                        Case{{20000, 20000}, false}}) {
    SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
    EXPECT_EQ(withinScreenshotBound(c.size), c.within);
  }
}

// pngDeclaring(16384, 2) sits exactly on the side bound, so it checks that the bound lets it
// through and that it decodes.
TEST(ScreenshotDecoding, EveryFormatReadHereDecodesToThreeChannelsOfItsDeclaredSize) {
  const cv::Mat colour = devtest::keypointPattern(37, 23, 5);
  std::vector<std::string> files = {encoded(".png", colour), encoded(".jpg", colour), encoded(".bmp", colour),
                                    devtest::pngDeclaring(16384, 2)};
  if (cv::haveImageWriter(".webp")) files.push_back(encoded(".webp", colour));
  for (const std::string& bytes : files) {
    const cv::Mat image = decodeScreenshotBytes(bytes, "'shot.png'");
    // The dereference holds only because every format listed here is one whose size
    // declaredImageSize reads.
    const ImageSize declared = *declaredImageSize(bytes);
    EXPECT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.cols, declared.width);
    EXPECT_EQ(image.rows, declared.height);
  }
}

// Each message is the case's text, followed by ": " and the origin when an origin is given. An
// empty origin leaves the bare text, with no trailing colon.
TEST(ScreenshotDecoding, ErrorsNameWhereTheBytesCameFrom) {
  const std::string png = devtest::pngBytes(devtest::flatScreen(40, 30));
  const std::string tooLarge =
      " pixels (a screenshot has at most 16384 pixels a side and 67108864 in all)";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The half PNG keeps its header, so it passes the size check and only fails in the decoding. The
  // three oversize PNGs are refused from their headers before any decoding.
  std::vector<Case> cases = {
      {"nothing", "", "the screenshot holds no image data"},
      {"no image", "not a png", "the screenshot bytes are not an image that can be decoded"},
      {"a PNG whose body is cut off", png.substr(0, png.size() / 2),
       "the screenshot bytes are not an image that can be decoded"},
      {"the bomb", devtest::pngDeclaring(20000, 20000), "the screenshot is too large: 20000 x 20000" + tooLarge},
      {"a side beyond", devtest::pngDeclaring(16385, 1), "the screenshot is too large: 16385 x 1" + tooLarge},
      {"pixels beyond", devtest::pngDeclaring(8193, 8192), "the screenshot is too large: 8193 x 8192" + tooLarge},
  };
  // A format OpenCV decodes but whose size is not read here is refused
  // rather than decoded without a bound.
  const std::string tiff = encoded(".tiff", devtest::flatScreen(40, 30));
  // An empty string means this build cannot write TIFF, so the case is left out rather than fed
  // empty bytes.
  if (!tiff.empty()) cases.push_back({"TIFF", tiff, "the screenshot bytes are not an image that can be decoded"});
  for (const Case& c : cases) {
    // Each case runs twice, once naming a file and once with no origin, so both message shapes are
    // checked.
    for (const std::string origin : {"'/out/app/0/01.png'", ""}) {
      SCOPED_TRACE(std::string(c.name) + " from " + origin);
      try {
        decodeScreenshotBytes(c.bytes, origin);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), origin.empty() ? c.text : c.text + ": " + origin);
      }
    }
  }
}

// Only a declared size over the bound throws. No bytes, bytes that are not an image, an unread
// TIFF header and a PNG exactly at 16384 x 4096 all pass.
TEST(ScreenshotDecoding, AReceivedScreenshotIsRefusedOnlyForTheSizeItDeclares) {
  const std::string origin = "the answer to GET /session/s1/screenshot";
  // The decoding judges the rest.
  for (const std::string& bytes : {std::string(), std::string("not a png"), devtest::pngDeclaring(16384, 4096),
                                   std::string("II*\0", 4) + std::string(20, '\0')})
    EXPECT_NO_THROW(refuseOversizeScreenshot(bytes, origin));
  try {
    refuseOversizeScreenshot(devtest::pngDeclaring(20000, 20000), origin);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the screenshot is too large: 20000 x 20000 pixels (a screenshot has at most 16384 pixels a side and "
              "67108864 in all): " + origin);
  }
}

}  // namespace
}  // namespace brannic
