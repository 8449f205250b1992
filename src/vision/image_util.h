// Screen image analysis: the class `ImageUtil`.
//
// An `ImageUtil` object stands for one screenshot, given as Screenshot text
// (the Base64 form of the PNG file's bytes). It decodes the image once and
// caches what it derives from it:
//   * `text_block`: the lines of text that the OCR layer reads on it
//     (TextBlock records, see vision/screen_region.h);
//   * `filtered_contour`: the boxes of the contours of an edge pipeline,
//     thinned by size, position and coverage (ContourBox records);
//   * `filtered_contour_by_text`: those boxes that no text block covers.
// Cache rule: an empty list means "not computed yet". The operation that
// owns a cache returns the stored List itself (not a copy) once it is not
// empty; a computation that yields an empty list is repeated at the next
// request (for `text_block`, a new OCR request). A caller that removes
// records from a returned list changes the cache.
//
// The static operations serve the repairer's candidate search:
//   * `isCVTextMatch`: candidate regions on the new screenshot for a widget
//     whose rectangle vanished from the recorded hierarchy;
//   * `getSiftBase64`: where keypoints from inside the old widget reappear on
//     the new screenshot (AKAZE features, ratio test);
//   * `rankNoneTextCandidateByCVTextMatchBySift`: regions ranked by the
//     density of matched points inside them;
//   * `isTwoTextSimilar`: whether two texts share a character other than the
//     blank.
// Side effects: diagnostic lines go to `moduleMainLogger()` (the module
// installs it on "main.log" in the working directory and standard error;
// without it they go nowhere); every keypoint matching that
// keeps at least one pair writes the debug image "12.png" to the working
// directory (a failed write is ignored). Everything that shows runs on the
// caller's thread (the vision search computes keypoints on a helper thread
// meanwhile); an object must not be shared between threads.
//
// Reals: every product or quotient below is computed in double precision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "platform/services/ocr/ocr.h"
#include "platform/values/value.h"
#include "vision/keypoint_cache.h"
#include "vision/match_type.h"
#include "vision/screen_region.h"

namespace brannic {

// The position on the new screenshot of a keypoint matched from inside the
// old widget, in whole pixels (the keypoint's coordinates truncated toward
// zero).
struct MatchPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const MatchPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const MatchPoint& o) const { return !(*this == o); }
};

// The answer of `ImageUtil::isCVTextMatch`.
struct CVTextMatchResult {
  // ScreenRegion records: the new screenshot's own TextBlock / ContourBox
  // records, or new PointRegion records. Empty when nothing was found.
  List candidates;
  // NotFound when `candidates` is empty, Sure for exactly one region,
  // Possible for more.
  MatchType matchedType = MatchType::NotFound;
  // Whether enough of the old screen reappears on the new one (see
  // `isCVTextMatch`).
  bool isMapped = false;
};

// One keypoint pair that passed the ratio test: (old keypoint, new keypoint).
using KeyPointPair = std::pair<cv::KeyPoint, cv::KeyPoint>;

// The answer of `ImageUtil::filter_matches`.
struct FilteredMatches {
  cv::Mat p1;  // n x 2, CV_32F: old keypoint positions (x, y), pair order; empty when n = 0
  cv::Mat p2;  // the same for the new keypoints
  std::vector<KeyPointPair> kp_pairs;
};

// The keypoint pairs of two screenshots that passed the ratio test and
// whose old keypoint lies strictly inside the old widget (the pairs
// `explore_match` reads), with the grey images they were found on (see
// `ImageUtil::getSiftImages`); `anyPair`: whether any pair at all passed.
struct KeypointMatch {
  cv::Mat grey1, grey2;
  std::vector<KeyPointPair> pairs;
  bool anyPair = false;
};

// The answer of `ImageUtil::identify_list_view`: (found, the chosen items),
// the items absent when nothing was found.
struct ListViewResult {
  bool found = false;
  std::optional<List> items;
};

class ImageUtil {
 public:
  // A class-level counter that nothing changes; read by getOCRTimeCost.
  static constexpr int timeCostForOCR = 0;

  // ------------------------------------------------------------ the object
  // Decodes `image_content` (Base64; characters outside the alphabet are
  // skipped) and the image file in it, always as 3-channel 8-bit BGR.
  // Raises ValueError when the text is not valid Base64, when it holds no
  // bytes, or when the bytes are not an image. Makes no OCR request and no
  // contour extraction.
  explicit ImageUtil(std::string image_content);
  // The same object for a screenshot already decoded: `decoded_image` is
  // the image in `image_content` as `decodeScreenshotBytes`
  // (platform/services/ocr/ocr.h) gives it, taken as it is (ValueError unless it is
  // a 3-channel 8-bit image). The OCR requests use these pixels too.
  ImageUtil(std::string image_content, cv::Mat decoded_image);
  virtual ~ImageUtil() = default;
  ImageUtil(const ImageUtil&) = default;
  ImageUtil& operator=(const ImageUtil&) = default;

  // The state; public like the attributes of the host's object. The first
  // three never change after construction.
  std::string image_content;        // the Screenshot text, unchanged
  cv::Mat original_image;           // decoded, CV_8UC3, BGR
  std::int64_t original_image_width = 0;
  List filtered_contour_by_text;    // caches, empty = not computed
  List filtered_contour;
  List text_block;

  // --------------------------------------------------------- box geometry
  // Whether two boxes (records with x, y, w, h) overlap by strictly more
  // than `rate` times the area of the smaller one; both overlap sides must
  // be positive. Symmetric. Boxes that only touch, and boxes of zero width
  // or height, never cover.
  static bool contour_is_covered(const Dict& contour1, const Dict& contour2, double rate = 0.8);
  // The same test as an instance operation (reads nothing of the object).
  bool rectanCover(const Dict& box1, const Dict& box2, double rate = 0.8) const;
  // A new list of the records of `contour_list` (the records themselves, in
  // input order) that pass: a record leaves when its y is greater than 1800,
  // or when another record of strictly larger area and narrower than
  // 0.3 x original_image_width covers it at `rate`.
  List filter_contour(const List& contour_list, double rate = 0.8) const;

  // ---------------------------------------------------------------- OCR
  // One OCR request (platform/services/ocr/ocr.h) with `image_content`: the
  // detections in the engine's order, or nullopt after an OcrError, whose
  // text is logged at INFO on the main log. Other errors pass through.
  std::optional<std::vector<OcrDetection>> get_text_information();
  // The TextBlock records: the cache when not empty; otherwise one record
  // per detection with Confidence >= 80 and ItemPolygon.Y >= 50, in order,
  // stored as the cache. No detection (or an OCR error) gives a new empty
  // list and leaves the cache not computed.
  List get_text_block();
  // Splits the "words" of a line record (each with a "boundingBox" text
  // "left,top,width,height") into groups wherever the gap from a word's
  // right edge to the next word's left edge exceeds `divideParameter`.
  // KeyError / IndexError / ValueError on malformed input.
  static List divideLineWord(const Dict& lineList, std::int64_t divideParameter = 32);
  // timeCostForOCR / 60.0, always 0.0.
  static double getOCRTimeCost();

  // ------------------------------------------------------- contour boxes
  // A new list of ContourBox records, one per contour of the edge pipeline
  // (grey, Gaussian adaptive threshold 11/2, Canny 5/500, 3x3 dilation x2,
  // RETR_LIST + CHAIN_APPROX_SIMPLE bounding rectangles), in extraction
  // order. No cache. Virtual only so that a test can stand in for the
  // image pipeline; nothing in the system overrides it.
  virtual List get_contour_information() const;
  // The cache `filtered_contour`: boxes with h >= 15, not (y > 150 and
  // w < 15), y >= 50, then `filter_contour` at rate 0.6.
  List get_filtered_contour();
  // The cache `filtered_contour_by_text`: the filtered boxes that no text
  // block covers at rate 0.6, a box 150 or more high always kept. Fetches
  // the text blocks even when there is no box.
  List get_filtered_contour_by_text();
  // (get_text_block(), get_filtered_contour()), fetched in that order.
  std::pair<List, List> getList();

  // ------------------------------------------ keypoint matching and points
  // The ratio test on a two-nearest-neighbour search: an entry survives when
  // it holds exactly two matches and the nearest distance is strictly less
  // than `ratio` times the second (in double precision).
  static FilteredMatches filter_matches(const std::vector<cv::KeyPoint>& kp1,
                                        const std::vector<cv::KeyPoint>& kp2,
                                        const std::vector<std::vector<cv::DMatch>>& matches,
                                        double ratio = 0.75);
  // Draws the pairs on the two grey screenshots side by side, writes the
  // picture to "12.png" in the job's working folder (the folder in force
  // on this thread, platform/os/fs.h: the working directory outside a
  // job; the OSError of its cause
  // naming the file when it cannot be written) and returns the new positions (truncated toward zero, on the new
  // screenshot) of the inlier pairs whose old keypoint lies strictly inside
  // `initbox` (x, y, w, h looked up for each pair: KeyError when missing)
  // and whose new position lies below row 50 (any row when the old
  // screenshot is landscape). `win` is not read. `status` (one inlier flag
  // per pair) and `H` (old-to-new perspective) are optional. ValueError when
  // an image is not single-channel 8-bit.
  static std::vector<MatchPoint> explore_match(const std::string& win, const cv::Mat& img1,
                                               const cv::Mat& img2,
                                               const std::vector<KeyPointPair>& kp_pairs,
                                               const Dict& initbox,
                                               const std::optional<std::vector<bool>>& status = std::nullopt,
                                               const std::optional<cv::Mat>& H = std::nullopt);
  // Where the old widget's keypoints reappear on the new screenshot.
  // `image1` / `image2`: the old / new screenshot file's bytes (Screenshot
  // text already decoded from Base64). `initBox`: the old widget's
  // rectangle (WidgetBounds: x, y, w, h). `sift_ratio`: the ratio test's
  // ratio (callers pass 0.8). AKAZE with default settings on both grey
  // images, brute-force Hamming matcher, k = 2. Returns a new list (empty
  // when nothing matched; no "12.png" then). ValueError when bytes are not
  // an image. The keypoints of bytes already seen come from
  // `KeypointCache::shared()` (vision/keypoint_cache.h), without decoding
  // them again; those of new bytes are stored there. The vision search
  // shares the same cache. `origins`: where `image1` (old) and `image2`
  // (current) came from.
  static std::vector<MatchPoint> getSiftBase64(const std::string& image1, const std::string& image2,
                                               const Dict& initBox, double sift_ratio,
                                               const ScreenshotOrigins& origins = {});
  // The same on two screenshots already decoded (3-channel 8-bit BGR, as
  // `decodeScreenshotBytes` gives them; ValueError otherwise). Detects on
  // both anew: pixels alone are no key for the cache.
  static std::vector<MatchPoint> getSiftImages(const cv::Mat& image1, const cv::Mat& image2, const Dict& initBox,
                                               double sift_ratio);
  // The same on two image file paths (ValueError when one cannot be read).
  static std::vector<MatchPoint> getSift(const std::string& image1, const std::string& image2,
                                         const Dict& initBox, double sift_ratio);

  // ------------------------------------------ region ranking and texts
  // The regions of `candidates` (the records themselves) that hold at least
  // one point strictly inside, densest first (points / h / w); equal
  // densities keep their input order. When no region holds a point: one new
  // PointRegion per point, in point order (repeats included).
  static List rankNoneTextCandidateByCVTextMatchBySift(const std::vector<MatchPoint>& similarPoints,
                                                       const List& candidates);
  // Whether the two texts share a character (Unicode code point) other than
  // the blank U+0020. Exact: case counts, nothing is normalised.
  static bool isTwoTextSimilar(std::string_view text1, std::string_view text2);

  // ------------------------------------------------------- vision search
  // Candidate regions on the new screenshot for the widget `initBox` of the
  // old screenshot (WidgetBounds; an empty map, or one without "x", gives
  // ({}, "", false) at once). Both screenshots are Screenshot text.
  // In order: the new text blocks bearing exactly the text under the widget;
  // failing those, the new blocks with text not on the old screen that
  // contain it, are contained in it or share a character with it; failing
  // those (or with no text under the widget), the new text blocks and
  // uncovered contour boxes ranked by matched-keypoint density, or the
  // matched points themselves. `isMapped`: false without old text; else
  // true when (old blocks that claimed a new block) / (old blocks) >= 0.3,
  // or the new screen has no region, or (matched points) / (regions)
  // >= 0.1. Sends one OCR request per screenshot (two for a new screenshot
  // without text) and logs diagnostic lines to the main log. ValueError
  // when a screenshot is not an image. Decodes each screenshot once; the
  // keypoint matching runs on a second thread while the OCR requests are
  // made, which changes nothing that can be seen (see the definition).
  // Calls on different threads are independent. `origins`: where the two
  // screenshots came from.
  static CVTextMatchResult isCVTextMatch(const Dict& initBox, const std::string& oldVersionImg,
                                         const std::string& newVerSionImg,
                                         const ScreenshotOrigins& origins = {});
  // The mapped flag of `isCVTextMatch` from its four counts: false when
  // `oldTextCount` is 0; else true when claimedCount / oldTextCount >= 0.3,
  // or when `regionCount` is 0, or when pointCount / regionCount >= 0.1.
  static bool mappedFlag(std::size_t oldTextCount, std::size_t claimedCount,
                         std::size_t regionCount, std::size_t pointCount);

  // ------------------------------------------------- list-view layout
  // (new_contour_list, new_text_block): contour boxes lying between two
  // text blocks that follow each other top to bottom are absorbed into the
  // upper block, whose `h` is rewritten in place in the cached record; the
  // text blocks come back in ascending y. Without any contour box the text
  // blocks are still returned.
  std::pair<List, List> delete_contour_between_text_block();
  // (contour boxes, MergedTextBlock records after filter_contour): vertical
  // chains of text blocks (top within 30 of the record's bottom, left edge
  // within 5 of its first member's) merged.
  std::pair<List, List> merge_text_block_vertical();
  // Rows: each a List of elements (contour boxes, then merged records) on
  // the band of its seed (tops within 30, facing edges less than half the
  // image width apart).
  List merge_contour_horizontal();
  // ListItem records (x, y, w, h padded by 5, container = the row), one per
  // distinct row that holds a text element.
  List get_list_item();
  // The first family of structurally identical list items that holds at
  // least n // 2 of the n items; its items are also printed as one line on
  // standard output. (false, nullopt) when none.
  ListViewResult identify_list_view();
  // Whether two records have the same structure: the same `type` (or none)
  // and containers of equal length whose members are pairwise identical.
  static bool contour_structure_identical(const Dict& contour1, const Dict& contour2);

 private:
  // The keypoint search of `getSiftBase64` up to the ratio test (no file
  // written) on the keypoints of both screenshots, and the rest of it
  // (`explore_match` when a pair passed). A box that `explore_match` could
  // not read gets every pair.
  static KeypointMatch matchScreens(const ScreenKeypoints& old, const ScreenKeypoints& now, double sift_ratio,
                                    const Dict& initBox);
  static std::vector<MatchPoint> pointsOf(const KeypointMatch& match, const Dict& initBox);
};

}  // namespace brannic
