// The keypoints of a screenshot, found once per job.
//
// Keypoint detection (AKAZE on the grey image) is by far the dearest part of
// a repair: a step's search and every retry and restart that comes back to
// the step match the same recorded screenshot again, and a try matches its
// live screenshot for several searches. AKAZE gives the same keypoints and
// descriptors for the same pixels, so what was found for a screenshot's file
// bytes serves every later matching of the same bytes unchanged.
//
// `KeypointCache::shared()` is the cache the image analysis uses. Entries are
// keyed by the file's bytes (a hash to find them, the bytes themselves
// compared, so two different files never share an entry). What bounds it:
// at most `kByteBudget` bytes of entries (grey pixels, keypoints,
// descriptors and the key bytes), the least recently used entries leaving
// first; the newest entry always stays. The job empties it when it ends
// (`clear`): nothing of one job's screenshots can be asked for by the next.
// Thread-safe: the vision search detects on a helper thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace brannic {

// What a matching needs of one screenshot: its grey image (the debug
// drawing shows it), its AKAZE keypoints and their descriptors (empty when
// there is no keypoint).
struct ScreenKeypoints {
  cv::Mat grey;
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
};

// Caps the threads of OpenCV's parallel regions (process-wide, once, from
// the first call on) at `kVisionThreads`: AKAZE's regions cost far more CPU
// time and memory on many threads than on one (see keypoint_cache.cpp). The
// image analysis calls it before it starts a helper thread of its own, since
// OpenCV must not change its thread pool while a parallel region runs.
void useVisionThreads();
constexpr int kVisionThreads = 1;

// AKAZE with default settings on the grey form of a 3-channel 8-bit BGR
// image. The one detection of the image analysis; counted in
// `KeypointCache::detections`. The colour image is let go of before the
// detection (its pixels are freed then unless the caller keeps them).
std::shared_ptr<const ScreenKeypoints> detectScreenKeypoints(cv::Mat colour);

class KeypointCache {
 public:
  // 24 MiB: about 10 screenshots of a 1080 x 1920 screen (an entry is
  // mostly its grey image), more than the screenshots whose matching a
  // step's tries and restarts come back to, and little beside the
  // detection's own working memory (some hundred MiB while it runs).
  static constexpr std::size_t kByteBudget = 24u << 20;

  explicit KeypointCache(std::size_t byteBudget = kByteBudget);
  static KeypointCache& shared();

  // The keypoints of the screenshot file `bytes`: the stored entry, or a
  // detection on `decode()` (called only then; it gives the 3-channel
  // image) that is stored. When the cache is switched off every call
  // detects and nothing is stored.
  std::shared_ptr<const ScreenKeypoints> of(const std::string& bytes, const std::function<cv::Mat()>& decode);
  // Whether the keypoints of `bytes` are stored (when switched off, never).
  bool holds(const std::string& bytes) const;

  void clear();
  // On by default; off, every matching detects anew (the comparison the
  // tests make).
  void setEnabled(bool on);
  bool enabled() const;
  std::size_t entryCount() const;
  std::size_t bytesHeld() const;

  // Detections made by `detectScreenKeypoints` since the process started,
  // every thread (for tests and benchmarks).
  static std::uint64_t detections();

 private:
  struct Entry {
    std::size_t hash = 0;
    std::string bytes;
    std::shared_ptr<const ScreenKeypoints> keypoints;
    std::size_t size = 0;
  };
  void trim();

  mutable std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  std::size_t held_ = 0;
  std::size_t budget_;
  bool enabled_ = true;
};

}  // namespace brannic
