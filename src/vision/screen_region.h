// Region records of the screen image analysis.
//
// A `ScreenRegion` is a rectangle of a screenshot, in pixels of the decoded
// screenshot (origin top-left, x to the right, y downward), held as a
// `Dict` on the shared value model so that it behaves as the rest of the
// system expects:
//   * keys in a fixed order per kind; integers for x, y, w, h;
//   * two records are equal when they have the same keys with equal values
//     (`==` on Dict; the order of the keys plays no part, and records of
//     different kinds never compare equal since their key sets differ);
//   * the text form used in log lines and as a map key is the host's repr,
//     `Value(record).repr()`: {'x': 40, 'y': 310, 'w': 96, 'h': 30,
//     'text': 'Save', 'type': 'text'}.
// Records are shared: a list handed out by a cache holds the cached records
// themselves.
//
// The kinds:
//   TextBlock   x, y, w, h, text, type "text"     (one per OCR line kept)
//   ContourBox  x, y, w, h, type "non-text"       (one per contour)
//   PointRegion x, y, w 1, h 1                    (a matched point as a region)
// The layout analysis adds MergedTextBlock (x, y, w, h, container, type
// "text") and ListItem (x, y, w, h, container).
#pragma once

#include <cstdint>
#include <string>

#include "platform/values/value.h"

namespace brannic {

Dict makeTextBlock(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                   const std::string& text);
Dict makeContourBox(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);
Dict makePointRegion(std::int64_t x, std::int64_t y);

// The text form of a record or of a list of records.
inline std::string regionText(const Dict& region) { return Value(region).repr(); }
inline std::string regionText(const List& regions) { return Value(regions).repr(); }

}  // namespace brannic
