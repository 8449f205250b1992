/*
 * Makes PNG test images. pngBytes encodes an OpenCV image, and flatScreen and keypointPattern
 * build BGR images. pngDeclaring hand-assembles a small 1-bit grey PNG of any declared size from
 * zlib-compressed blank rows, and caches one per size under a static mutex.
 */
#include "support/pictures.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace devtest {

std::string pngBytes(const cv::Mat& image) {
  std::vector<unsigned char> buf;
  cv::imencode(".png", image, buf);
  return std::string(buf.begin(), buf.end());
}

cv::Mat flatScreen(int width, int height, cv::Scalar colour) {
  return cv::Mat(height, width, CV_8UC3, colour);
}

cv::Mat keypointPattern(int width, int height, unsigned seed) {
  // The pattern is drawn at one eighth of the size, plus one so that the 8x upscale covers the
  // requested size: width 100 gives 13 columns, 104 after the resize, which are then cropped to
  // 100.
  cv::Mat small(height / 8 + 1, width / 8 + 1, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::Mat big, colour;
  // Nearest-neighbour scaling keeps hard 8x8 block edges instead of blurring them.
  cv::resize(small, big, cv::Size(), 8, 8, cv::INTER_NEAREST);
  cv::cvtColor(big(cv::Rect(0, 0, width, height)), colour, cv::COLOR_GRAY2BGR);
  return colour;
}

namespace {

void putBigEndian32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putChunk(std::string& out, const char* kind, const std::string& body) {
  putBigEndian32(out, static_cast<std::uint32_t>(body.size()));
  // The CRC covers the 4-byte type and the body but not the length, so the two are joined before
  // hashing.
  const std::string named = std::string(kind, 4) + body;
  out += named;
  putBigEndian32(out, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(named.data()), static_cast<uInt>(named.size()))));
}

std::string blankPng(std::uint32_t width, std::uint32_t height) {
  // Each row: filter byte 0, then one bit per pixel, all zero.
  const std::string row(1 + (static_cast<std::size_t>(width) + 7) / 8, '\0');
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  std::string idat;
  std::vector<unsigned char> out(1 << 16);
  // Deflate is called again while it fills the whole 64 KiB buffer, and each filled part is
  // appended, until space is left over or the stream has ended.
  auto drain = [&](int flush) {
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 && rc != Z_STREAM_END);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = static_cast<uInt>(row.size());
    // Every row is identical, so the same buffer is fed height times.
    drain(Z_NO_FLUSH);
  }
  // Z_FINISH flushes the remaining output and writes the end of the stream.
  drain(Z_FINISH);
  deflateEnd(&z);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  putBigEndian32(header, width);
  putBigEndian32(header, height);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // bit depth 1, grey, deflate, no filter, no interlace
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", idat);
  putChunk(png, "IEND", "");
  return png;
}

}  // namespace

std::string pngDeclaring(std::uint32_t width, std::uint32_t height) {
  static std::mutex lock;
  static std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> made;
  std::lock_guard<std::mutex> guard(lock);
  auto it = made.find({width, height});
  // Only the first call for a size builds the PNG; later calls copy the cached string. The lock
  // also serialises the building.
  if (it == made.end()) it = made.emplace(std::pair{width, height}, blankPng(width, height)).first;
  return it->second;
}

}  // namespace devtest
