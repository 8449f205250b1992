#include "vision/image_util.h"

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/os/logger.h"
#include "platform/values/errors.h"
#include "platform/values/base64.h"
#include "platform/os/file_bytes.h"
#include "platform/os/fs.h"
#include "platform/services/screenshot_decode.h"
#include "platform/values/text.h"
#include "vision/keypoint_cache.h"

namespace brannic {

namespace {

// A coordinate of a record as a real. Every record the subsystem builds holds
// integers, which doubles represent exactly; a caller's box given in reals
// is compared as the host would compare it.
double num(const Dict& d, std::string_view key) { return d.at(key).asFloat(); }

void logMain(const std::string& line) { moduleMainLogger().info(line); }

}  // namespace

// ------------------------------------------------------------------ object

ImageUtil::ImageUtil(std::string content) : image_content(std::move(content)) {
  useVisionThreads();
  original_image = decodeScreenshotBytes(base64Decode(image_content));
  original_image_width = original_image.cols;
}

ImageUtil::ImageUtil(std::string content, cv::Mat decoded)
    : image_content(std::move(content)), original_image(std::move(decoded)) {
  useVisionThreads();
  if (original_image.empty() || original_image.type() != CV_8UC3)
    throw ValueError("the decoded screenshot must be a 3-channel 8-bit image");
  original_image_width = original_image.cols;
}

// ------------------------------------------------------------ box geometry

bool ImageUtil::contour_is_covered(const Dict& contour1, const Dict& contour2, double rate) {
  const double x1 = num(contour1, "x"), y1 = num(contour1, "y");
  const double w1 = num(contour1, "w"), h1 = num(contour1, "h");
  const double x2 = num(contour2, "x"), y2 = num(contour2, "y");
  const double w2 = num(contour2, "w"), h2 = num(contour2, "h");
  const double x = std::max(x1, x2);
  const double x_ = std::min(x1 + w1, x2 + w2);
  const double y = std::max(y1, y2);
  const double y_ = std::min(y1 + h1, y2 + h2);
  const double area = std::min(w1 * h1, w2 * h2);
  return x_ > x && y_ > y && (x_ - x) * (y_ - y) > rate * area;
}

bool ImageUtil::rectanCover(const Dict& box1, const Dict& box2, double rate) const {
  return contour_is_covered(box1, box2, rate);
}

List ImageUtil::filter_contour(const List& contour_list, double rate) const {
  List result;
  const double wideLimit = 0.3 * static_cast<double>(original_image_width);
  for (const Value& v1 : contour_list) {
    const Dict& contour1 = v1.asDict();
    if (num(contour1, "y") > 1800) continue;
    bool fail = true;
    for (const Value& v2 : contour_list) {
      const Dict& contour2 = v2.asDict();
      if (contour_is_covered(contour1, contour2, rate) &&
          num(contour1, "h") * num(contour1, "w") < num(contour2, "h") * num(contour2, "w") &&
          num(contour2, "w") < wideLimit)
        fail = false;
    }
    if (fail) result.append(v1);
  }
  return result;
}

// --------------------------------------------------------------------- OCR

std::optional<std::vector<OcrDetection>> ImageUtil::get_text_information() {
  try {
    std::unique_ptr<OcrEngine> engine = makeOcrEngine();
    return engine->detectDecoded(image_content, original_image);
  } catch (const OcrError& e) {
    logMain(e.what());
    return std::nullopt;
  }
}

List ImageUtil::get_text_block() {
  if (!text_block.empty()) return text_block;
  std::optional<std::vector<OcrDetection>> detections = get_text_information();
  if (!detections || detections->empty()) return List();
  List blocks;
  for (const OcrDetection& d : *detections) {
    if (d.Confidence < 80) continue;
    if (d.ItemPolygon.Y < 50) continue;
    blocks.append(makeTextBlock(d.ItemPolygon.X, d.ItemPolygon.Y, d.ItemPolygon.Width,
                                d.ItemPolygon.Height, d.DetectedText));
  }
  text_block = blocks;
  return text_block;
}

List ImageUtil::divideLineWord(const Dict& lineList, std::int64_t divideParameter) {
  const List& words = lineList.at("words").asList();
  // Every piece of a box is read as an integer, so a malformed piece fails
  // even where its value would not be used.
  auto box = [](const Value& word) {
    std::vector<std::int64_t> values;
    for (const std::string& piece : pySplit(word.asDict().at("boundingBox").asStr(), ","))
      values.push_back(pyInt(piece));
    if (values.size() < 3) throw IndexError("list index out of range");
    return std::make_pair(values[0], values[2]);
  };
  std::vector<std::size_t> splits;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto prev = box(words[i - 1]);
    const auto cur = box(words[i]);
    const std::int64_t gap = cur.first - prev.first - prev.second;
    if (gap > divideParameter) splits.push_back(i);
  }
  List groups;
  std::size_t start = 0;
  for (std::size_t s : splits) {
    List g;
    for (std::size_t k = start; k < s; ++k) g.append(words[k]);
    groups.append(g);
    start = s;
  }
  List last;
  for (std::size_t k = start; k < words.size(); ++k) last.append(words[k]);
  groups.append(last);
  return groups;
}

double ImageUtil::getOCRTimeCost() { return timeCostForOCR / 60.0; }

// ----------------------------------------------------------- contour boxes

List ImageUtil::get_contour_information() const {
  cv::Mat grey, binary, edges, dilated;
  cv::cvtColor(original_image, grey, cv::COLOR_BGR2GRAY);
  cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 11, 2);
  cv::Canny(binary, edges, 5, 500);
  cv::dilate(edges, dilated, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 2);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(dilated, contours, hierarchy, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  List boxes;
  for (const auto& contour : contours) {
    const cv::Rect r = cv::boundingRect(contour);
    boxes.append(makeContourBox(r.x, r.y, r.width, r.height));
  }
  return boxes;
}

List ImageUtil::get_filtered_contour() {
  if (!filtered_contour.empty()) return filtered_contour;
  List kept;
  for (const Value& v : get_contour_information()) {
    const Dict& box = v.asDict();
    if (box.at("h").asInt() < 15) continue;
    if (box.at("y").asInt() > 150 && box.at("w").asInt() < 15) continue;
    if (box.at("y").asInt() < 50) continue;
    kept.append(v);
  }
  filtered_contour = filter_contour(kept, 0.6);
  return filtered_contour;
}

List ImageUtil::get_filtered_contour_by_text() {
  if (!filtered_contour_by_text.empty()) return filtered_contour_by_text;
  List contours = get_filtered_contour();
  List words = get_text_block();
  List result;
  for (const Value& c : contours) {
    const Dict& contour = c.asDict();
    bool label = false;
    for (const Value& w : words) {
      if (contour_is_covered(contour, w.asDict(), 0.6) && num(contour, "h") < 150) label = true;
    }
    if (!label) result.append(c);
  }
  filtered_contour_by_text = result;
  return filtered_contour_by_text;
}

std::pair<List, List> ImageUtil::getList() {
  List text = get_text_block();
  List contours = get_filtered_contour();
  return {text, contours};
}

// ------------------------------------------- keypoint matching and points

FilteredMatches ImageUtil::filter_matches(const std::vector<cv::KeyPoint>& kp1,
                                          const std::vector<cv::KeyPoint>& kp2,
                                          const std::vector<std::vector<cv::DMatch>>& matches,
                                          double ratio) {
  FilteredMatches out;
  for (const auto& m : matches) {
    if (m.size() != 2) continue;
    // In double precision: with a single-precision ratio 0.8 x 50 would not
    // be 40 and a distance of 40 would pass.
    if (!(static_cast<double>(m[0].distance) < static_cast<double>(m[1].distance) * ratio)) continue;
    out.kp_pairs.emplace_back(kp1.at(static_cast<std::size_t>(m[0].queryIdx)),
                              kp2.at(static_cast<std::size_t>(m[0].trainIdx)));
  }
  if (!out.kp_pairs.empty()) {
    const int n = static_cast<int>(out.kp_pairs.size());
    out.p1 = cv::Mat(n, 2, CV_32F);
    out.p2 = cv::Mat(n, 2, CV_32F);
    for (int i = 0; i < n; ++i) {
      out.p1.at<float>(i, 0) = out.kp_pairs[i].first.pt.x;
      out.p1.at<float>(i, 1) = out.kp_pairs[i].first.pt.y;
      out.p2.at<float>(i, 0) = out.kp_pairs[i].second.pt.x;
      out.p2.at<float>(i, 1) = out.kp_pairs[i].second.pt.y;
    }
  }
  return out;
}

std::vector<MatchPoint> ImageUtil::explore_match(const std::string& /*win*/, const cv::Mat& img1,
                                                 const cv::Mat& img2,
                                                 const std::vector<KeyPointPair>& kp_pairs,
                                                 const Dict& initbox,
                                                 const std::optional<std::vector<bool>>& status,
                                                 const std::optional<cv::Mat>& H) {
  std::vector<MatchPoint> similarPoints;
  // Copying into a region of another type would silently reallocate it.
  if (img1.type() != CV_8UC1 || img2.type() != CV_8UC1)
    throw ValueError("explore_match needs two single-channel 8-bit images");
  const int h1 = img1.rows, w1 = img1.cols;
  const int h2 = img2.rows, w2 = img2.cols;
  cv::Mat grey = cv::Mat::zeros(std::max(h1, h2), w1 + w2, CV_8UC1);
  img1.copyTo(grey(cv::Rect(0, 0, w1, h1)));
  img2.copyTo(grey(cv::Rect(w1, 0, w2, h2)));
  cv::Mat vis;
  cv::cvtColor(grey, vis, cv::COLOR_GRAY2BGR);

  if (H) {
    std::vector<cv::Point2f> corners = {{0.f, 0.f},
                                        {static_cast<float>(w1), 0.f},
                                        {static_cast<float>(w1), static_cast<float>(h1)},
                                        {0.f, static_cast<float>(h1)}};
    std::vector<cv::Point2f> mapped;
    cv::perspectiveTransform(corners, mapped, *H);
    std::vector<cv::Point> poly;
    for (const auto& p : mapped)
      // The offset is added in double precision before truncating: in single
      // precision a corner just left of a whole column would round onto it.
      poly.emplace_back(static_cast<int>(static_cast<double>(p.x) + w1), static_cast<int>(p.y));
    cv::polylines(vis, std::vector<std::vector<cv::Point>>{poly}, true, cv::Scalar(255, 255, 255));
  }

  std::vector<bool> flags = status ? *status : std::vector<bool>(kp_pairs.size(), true);
  const std::size_t n = std::min(flags.size(), kp_pairs.size());

  // Positions truncated toward zero, like an int32 cast of each coordinate
  // (cv::Point's own conversion would round).
  std::vector<cv::Point> p1(kp_pairs.size()), p2(kp_pairs.size());
  for (std::size_t i = 0; i < kp_pairs.size(); ++i) {
    p1[i] = {static_cast<int>(kp_pairs[i].first.pt.x), static_cast<int>(kp_pairs[i].first.pt.y)};
    p2[i] = {static_cast<int>(kp_pairs[i].second.pt.x) + w1,
             static_cast<int>(kp_pairs[i].second.pt.y)};
  }

  auto insideBox = [&initbox](const cv::Point& p) {
    const double x = p.x, y = p.y;
    return y > num(initbox, "y") && y < num(initbox, "y") + num(initbox, "h") &&
           x > num(initbox, "x") && x < num(initbox, "x") + num(initbox, "w");
  };
  const bool landscape = h1 < w1;
  const cv::Scalar green(0, 255, 0), red(0, 0, 255);

  for (std::size_t i = 0; i < n; ++i) {
    if (!insideBox(p1[i])) continue;
    if (!(p2[i].y > 50 || landscape)) continue;
    const cv::Point a = p1[i], b = p2[i];
    if (flags[i]) {
      similarPoints.push_back({b.x - w1, b.y});
      cv::circle(vis, a, 2, green, -1);
      cv::circle(vis, b, 2, green, -1);
    } else {
      const int r = 2, thickness = 3;
      for (const cv::Point& c : {a, b}) {
        cv::line(vis, {c.x - r, c.y - r}, {c.x + r, c.y + r}, red, thickness);
        cv::line(vis, {c.x - r, c.y + r}, {c.x + r, c.y - r}, red, thickness);
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!insideBox(p1[i])) continue;
    if (flags[i] && (p2[i].y > 50 || landscape)) cv::line(vis, p1[i], p2[i], green);
  }

  // OpenCV's own PNG setting is its fastest one (zlib's fastest level,
  // run-length matching, one fixed row filter): naming any compression
  // level turns on libpng's adaptive row filters and costs more, even at
  // level 0. Encoded here and written by the platform, so that a drawing
  // that cannot be written is the error of its cause naming the file, and
  // never a picture cut short.
  std::vector<uchar> png;
  if (!cv::imencode(".png", vis, png)) throw ValueError("the keypoint drawing could not be encoded as PNG");
  // In the job's working folder as it was when the job started, whatever
  // the working directory is now (platform/os/fs.h).
  writeFileWholeAt(scopedWorkingFolder(), "12.png", "12.png",
                   std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  return similarPoints;
}

namespace {

// The old widget's rectangle as `explore_match` reads it, when every entry
// is there and is a number.
std::optional<std::array<double, 4>> boxOf(const Dict& box) {
  std::array<double, 4> out{};
  const char* keys[] = {"x", "y", "w", "h"};
  for (int i = 0; i < 4; ++i) {
    const Value* v = box.find(keys[i]);
    if (!v || !v->isNumber()) return std::nullopt;
    out[static_cast<std::size_t>(i)] = v->asFloat();
  }
  return out;
}

// The two nearest new descriptors of the given old ones, in their order,
// each entry's queryIdx naming the old keypoint.
std::vector<std::vector<cv::DMatch>> nearestTwo(const cv::Mat& oldDescriptors, const std::vector<int>& rows,
                                                const cv::Mat& newDescriptors) {
  std::vector<std::vector<cv::DMatch>> matches;
  if (rows.empty()) return matches;
  cv::Mat query(static_cast<int>(rows.size()), oldDescriptors.cols, oldDescriptors.type());
  for (std::size_t i = 0; i < rows.size(); ++i) oldDescriptors.row(rows[i]).copyTo(query.row(static_cast<int>(i)));
  cv::BFMatcher(cv::NORM_HAMMING).knnMatch(query, newDescriptors, matches, 2);
  for (auto& entry : matches)
    for (cv::DMatch& m : entry) m.queryIdx = rows[static_cast<std::size_t>(m.queryIdx)];
  return matches;
}

}  // namespace

KeypointMatch ImageUtil::matchScreens(const ScreenKeypoints& old, const ScreenKeypoints& now, double sift_ratio,
                                      const Dict& initBox) {
  KeypointMatch out;
  out.grey1 = old.grey;
  out.grey2 = now.grey;
  if (now.descriptors.empty() || old.descriptors.empty()) return out;
  const std::optional<std::array<double, 4>> box = boxOf(initBox);
  if (!box) {
    // `explore_match` reports the faulty box once a pair is tested.
    std::vector<std::vector<cv::DMatch>> matches;
    cv::BFMatcher(cv::NORM_HAMMING).knnMatch(old.descriptors, now.descriptors, matches, 2);
    out.pairs = filter_matches(old.keypoints, now.keypoints, matches, sift_ratio).kp_pairs;
    out.anyPair = !out.pairs.empty();
    return out;
  }
  // Each old descriptor's nearest new ones do not depend on the other old
  // descriptors, and `explore_match` reads only the pairs whose old
  // keypoint lies strictly inside the widget (the same test on the same
  // truncated position): those are searched first. The others only decide
  // whether a pair passed at all (then the picture is drawn), so their
  // search stops at the first that passes.
  const auto [bx, by, bw, bh] = *box;
  std::vector<int> inside, outside;
  for (std::size_t i = 0; i < old.keypoints.size(); ++i) {
    const double x = static_cast<int>(old.keypoints[i].pt.x), y = static_cast<int>(old.keypoints[i].pt.y);
    const bool in = y > by && y < by + bh && x > bx && x < bx + bw;
    (in ? inside : outside).push_back(static_cast<int>(i));
  }
  out.pairs = filter_matches(old.keypoints, now.keypoints, nearestTwo(old.descriptors, inside, now.descriptors),
                             sift_ratio)
                  .kp_pairs;
  out.anyPair = !out.pairs.empty();
  constexpr std::size_t kChunk = 256;
  for (std::size_t from = 0; !out.anyPair && from < outside.size(); from += kChunk) {
    const std::vector<int> chunk(outside.begin() + static_cast<std::ptrdiff_t>(from),
                                 outside.begin() + static_cast<std::ptrdiff_t>(std::min(outside.size(), from + kChunk)));
    out.anyPair = !filter_matches(old.keypoints, now.keypoints, nearestTwo(old.descriptors, chunk, now.descriptors),
                                  sift_ratio)
                       .kp_pairs.empty();
  }
  return out;
}

std::vector<MatchPoint> ImageUtil::pointsOf(const KeypointMatch& match, const Dict& initBox) {
  if (!match.anyPair) return {};
  return explore_match("matches", match.grey1, match.grey2, match.pairs, initBox);
}

std::vector<MatchPoint> ImageUtil::getSiftImages(const cv::Mat& image1, const cv::Mat& image2, const Dict& initBox,
                                                 double sift_ratio) {
  if (image1.empty() || image1.type() != CV_8UC3 || image2.empty() || image2.type() != CV_8UC3)
    throw ValueError("the decoded screenshots must be 3-channel 8-bit images");
  const auto old = detectScreenKeypoints(image1);
  const auto now = detectScreenKeypoints(image2);
  return pointsOf(matchScreens(*old, *now, sift_ratio, initBox), initBox);
}

std::vector<MatchPoint> ImageUtil::getSiftBase64(const std::string& image1, const std::string& image2,
                                                 const Dict& initBox, double sift_ratio,
                                                 const ScreenshotOrigins& origins) {
  // A screenshot's keypoints are found once per job: the tries and restarts
  // of a step come back to the same recorded screenshot. Its bytes are
  // decoded only when they have not been seen yet.
  useVisionThreads();
  KeypointCache& cache = KeypointCache::shared();
  // A new screenshot beside a new recorded one is decoded while the
  // recorded one's keypoints are found (only the decoding: two detections
  // at once would double the matching's memory). A decoding error comes
  // in the same order as one after the other.
  std::future<cv::Mat> decoded2;
  if (image1 != image2 && !cache.holds(image1) && !cache.holds(image2))
    decoded2 = std::async(std::launch::async,
                          [&image2, &origins] { return decodeScreenshotBytes(image2, origins.current); });
  const auto old = cache.of(image1, [&image1, &origins] { return decodeScreenshotBytes(image1, origins.old); });
  const auto now = cache.of(image2, [&image2, &decoded2, &origins] {
    return decoded2.valid() ? decoded2.get() : decodeScreenshotBytes(image2, origins.current);
  });
  return pointsOf(matchScreens(*old, *now, sift_ratio, initBox), initBox);
}

std::vector<MatchPoint> ImageUtil::getSift(const std::string& image1, const std::string& image2,
                                           const Dict& initBox, double sift_ratio) {
  // Through the one decoding, with its bound: a file is read whole, as
  // OpenCV's own reading would.
  auto decodeFile = [](const std::string& path) {
    const std::string origin = reprStr(path);
    std::string bytes;
    try {
      bytes = readFileBytes(path);
    } catch (const OSError&) {
      throw ValueError("the image file could not be read as an image: " + origin);
    }
    return decodeScreenshotBytes(bytes, origin);
  };
  const cv::Mat colour1 = decodeFile(image1);
  const cv::Mat colour2 = decodeFile(image2);
  return getSiftImages(colour1, colour2, initBox, sift_ratio);
}

// ----------------------------------------------- region ranking and texts

List ImageUtil::rankNoneTextCandidateByCVTextMatchBySift(const std::vector<MatchPoint>& similarPoints,
                                                         const List& candidates) {
  std::vector<std::pair<Value, double>> ranked;
  for (const Value& v : candidates) {
    const Dict& region = v.asDict();
    const double rx = num(region, "x"), ry = num(region, "y");
    const double rw = num(region, "w"), rh = num(region, "h");
    std::int64_t count = 0;
    for (const MatchPoint& p : similarPoints) {
      const double x = static_cast<double>(p.x), y = static_cast<double>(p.y);
      if (y > ry && y < ry + rh && x > rx && x < rx + rw) ++count;
    }
    // A region without a point is left out before any division, so a region
    // of zero width or height never divides by zero.
    if (count == 0) continue;
    const double density = static_cast<double>(count) / rh / rw;
    if (!(density > 0)) continue;
    auto pos = std::find_if(ranked.begin(), ranked.end(),
                            [density](const auto& e) { return e.second < density; });
    ranked.insert(pos, {v, density});
  }
  List out;
  if (!ranked.empty()) {
    for (auto& e : ranked) out.append(e.first);
    return out;
  }
  for (const MatchPoint& p : similarPoints) out.append(makePointRegion(p.x, p.y));
  return out;
}

bool ImageUtil::isTwoTextSimilar(std::string_view text1, std::string_view text2) {
  // On code points: two different Chinese characters can share UTF-8 bytes.
  const std::u32string a = decodeUtf8Lossy(text1);
  const std::u32string b = decodeUtf8Lossy(text2);
  for (char32_t c : a) {
    if (c != U' ' && b.find(c) != std::u32string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------- vision search

bool ImageUtil::mappedFlag(std::size_t oldTextCount, std::size_t claimedCount,
                           std::size_t regionCount, std::size_t pointCount) {
  if (oldTextCount == 0) return false;
  if (static_cast<double>(claimedCount) / static_cast<double>(oldTextCount) >= 0.3) return true;
  if (regionCount == 0) return true;
  return static_cast<double>(pointCount) / static_cast<double>(regionCount) >= 0.1;
}

namespace {

// The old screenshot's text blocks paired with the new one's by their text:
// the block that covers the step's widget (when one does), and for each old
// block the new blocks of the same text it claimed, in the order claimed.
struct TextPairing {
  std::optional<Dict> initText;
  // Old block's text form -> the new blocks it claimed, in insertion order.
  std::vector<std::pair<std::string, List>> claimed;
};

// Pairs the blocks; a new block claimed by an old one leaves `newText`.
TextPairing pairTextBlocks(const Dict& initBox, const List& oldText, List& newText) {
  TextPairing pairing;
  for (const Value& b : oldText) {
    const Dict& block = b.asDict();
    if (ImageUtil::contour_is_covered(initBox, block, 0.3)) {
      pairing.initText = block.copy();
      logMain("initText: " + Value(*pairing.initText).repr());
    }
    const std::vector<Value> snapshot = newText.items();
    for (const Value& n : snapshot) {
      if (n.asDict().at("text") == block.at("text")) {
        const std::string key = b.repr();
        auto it = std::find_if(pairing.claimed.begin(), pairing.claimed.end(),
                               [&key](const auto& e) { return e.first == key; });
        if (it == pairing.claimed.end()) {
          pairing.claimed.emplace_back(key, List());
          it = std::prev(pairing.claimed.end());
        }
        it->second.append(n);
        newText.remove(n);
      }
    }
  }
  return pairing;
}

// The new blocks that show the widget's own text: those claimed with that
// very text (the last old block of it decides), else the unclaimed ones
// whose text holds it, lies in it or shares a character with it.
List sameOrSimilarText(const Dict& initText, const std::vector<std::pair<std::string, List>>& claimed,
                       const List& unclaimed) {
  List candidates;
  const Value& wanted = initText.at("text");
  for (const auto& entry : claimed) {
    if (entry.second[0].asDict().at("text") == wanted) {
      candidates = entry.second;
      logMain("allSameText: " + wanted.str());
    }
  }
  if (!candidates.empty()) return candidates;
  const std::string& initStr = wanted.asStr();
  for (const Value& n : unclaimed) {
    const std::string& text = n.asDict().at("text").asStr();
    if (contains(text, initStr) || contains(initStr, text) || ImageUtil::isTwoTextSimilar(initStr, text)) {
      candidates.append(n);
      logMain("partialSameText: " + text);
    }
  }
  return candidates;
}

}  // namespace

CVTextMatchResult ImageUtil::isCVTextMatch(const Dict& initBox, const std::string& oldVersionImg,
                                           const std::string& newVerSionImg, const ScreenshotOrigins& origins) {
  if (!initBox.contains("x")) return {List(), MatchType::NotFound, false};

  // Each screenshot is decoded once, and its pixels serve the OCR engine,
  // the contour boxes and the keypoints. The keypoint matching (pure
  // computation) runs beside the OCR requests; everything that shows
  // (requests, log lines, the debug image) happens on this thread in the
  // order of a search done one step after the other. A new screenshot that
  // does not decode fails after the old one's OCR request, as it would if
  // it were decoded when its turn came.
  useVisionThreads();
  const std::string oldBytes = base64Decode(oldVersionImg);
  ImageUtil oldImage(oldVersionImg, decodeScreenshotBytes(oldBytes, origins.old));
  std::exception_ptr newFailure;
  std::string newBytes;
  cv::Mat newDecoded;
  try {
    newBytes = base64Decode(newVerSionImg);
    newDecoded = decodeScreenshotBytes(newBytes, origins.current);
  } catch (...) {
    newFailure = std::current_exception();
  }
  std::future<KeypointMatch> keypoints;
  if (!newFailure)
    keypoints = std::async(std::launch::async, [&oldImage, &oldBytes, &newDecoded, &newBytes, &initBox] {
      // The keypoints of a screenshot already matched in this job are
      // reused (see getSiftBase64).
      KeypointCache& cache = KeypointCache::shared();
      const auto old = cache.of(oldBytes, [&oldImage] { return oldImage.original_image; });
      const auto now = cache.of(newBytes, [&newDecoded] { return newDecoded; });
      return matchScreens(*old, *now, 0.8, initBox);
    });

  List oldText = oldImage.get_text_block();
  if (newFailure) std::rethrow_exception(newFailure);
  ImageUtil newImage(newVerSionImg, newDecoded);
  List newText = newImage.get_text_block();
  List newNoneText = newImage.get_filtered_contour_by_text();

  List contourList;
  for (const Value& v : newText) contourList.append(v);
  for (const Value& v : newNoneText) contourList.append(v);

  const std::vector<MatchPoint> similar = pointsOf(keypoints.get(), initBox);

  logMain("oldText num: " + std::to_string(newText.size()));
  for (const Value& v : newText) logMain(v.repr());

  TextPairing pairing = pairTextBlocks(initBox, oldText, newText);

  logMain("oldText num: " + std::to_string(oldText.size()) +
          ", contour num: " + std::to_string(contourList.size()));
  const bool isMapped =
      mappedFlag(oldText.size(), pairing.claimed.size(), contourList.size(), similar.size());

  List candidates;
  if (pairing.initText) candidates = sameOrSimilarText(*pairing.initText, pairing.claimed, newText);
  if (candidates.empty()) candidates = rankNoneTextCandidateByCVTextMatchBySift(similar, contourList);
  if (candidates.empty()) return {List(), MatchType::NotFound, isMapped};
  return {candidates, candidates.size() == 1 ? MatchType::Sure : MatchType::Possible, isMapped};
}

}  // namespace brannic
