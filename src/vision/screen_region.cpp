/*
 * Builds the three region record kinds as Dicts with a fixed key order per kind; text blocks and
 * contour boxes are told apart by their type key.
 */
#include "vision/screen_region.h"

namespace brannic {

Dict makeTextBlock(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                   const std::string& text) {
  return Dict{{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"text", text}, {"type", "text"}};
}

Dict makeContourBox(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return Dict{{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"type", "non-text"}};
}

Dict makePointRegion(std::int64_t x, std::int64_t y) {
  // A point region has no type key, so it never equals a one-pixel contour box.
  return Dict{{"x", x}, {"y", y}, {"w", 1}, {"h", 1}};
}

}  // namespace brannic
