#include "vision/keypoint_cache.h"

#include <atomic>
#include <mutex>
#include <string_view>
#include <opencv2/imgproc.hpp>

#include "platform/values/errors.h"

namespace brannic {

namespace {

std::atomic<std::uint64_t> detectionCount{0};

std::size_t sizeOf(const ScreenKeypoints& k, const std::string& key) {
  return k.grey.total() * k.grey.elemSize() + k.keypoints.size() * sizeof(cv::KeyPoint) +
         k.descriptors.total() * k.descriptors.elemSize() + key.size();
}

}  // namespace

// AKAZE splits every step of its scale space into parallel regions too
// small to pay for more threads, and each thread faults in scratch memory of
// its own. One detection on 1080 x 1920 screenshots, measured (CPU time,
// wall time, peak memory of the process):
//   OpenCV's default, a thread per core (8):     0.50 s, 0.22 s, 435 MiB
//   the same, the heap kept (platform/os/heap.h):   0.37 s, 0.15 s, 621 MiB
//   two threads, the heap kept:                  0.29 s, 0.19 s, 331 MiB
//   one thread, the heap kept:                   0.25 s, 0.25 s, 253 MiB
// The vision search still detects on its helper thread beside the OCR. The
// keypoints do not depend on the thread count.
void useVisionThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (cv::getNumThreads() > kVisionThreads) cv::setNumThreads(kVisionThreads);
  });
}

std::shared_ptr<const ScreenKeypoints> detectScreenKeypoints(cv::Mat colour) {
  if (colour.empty() || colour.type() != CV_8UC3)
    throw ValueError("the decoded screenshots must be 3-channel 8-bit images");
  useVisionThreads();
  detectionCount.fetch_add(1, std::memory_order_relaxed);
  auto out = std::make_shared<ScreenKeypoints>();
  cv::cvtColor(colour, out->grey, cv::COLOR_BGR2GRAY);
  // The detection's working memory is the peak of a matching.
  colour.release();
  cv::Ptr<cv::AKAZE> detector = cv::AKAZE::create();
  detector->detectAndCompute(out->grey, cv::noArray(), out->keypoints, out->descriptors);
  return out;
}

KeypointCache::KeypointCache(std::size_t byteBudget) : budget_(byteBudget) {}

KeypointCache& KeypointCache::shared() {
  static KeypointCache cache;
  return cache;
}

std::shared_ptr<const ScreenKeypoints> KeypointCache::of(const std::string& bytes,
                                                          const std::function<cv::Mat()>& decode) {
  const std::size_t hash = std::hash<std::string_view>()(bytes);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (enabled_) {
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->hash != hash || it->bytes != bytes) continue;
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().keypoints;
      }
    }
  }
  // Detected outside the lock: the other thread of a search may be
  // detecting meanwhile.
  std::shared_ptr<const ScreenKeypoints> found = detectScreenKeypoints(decode());
  std::lock_guard<std::mutex> lock(mu_);
  if (!enabled_) return found;
  // Another thread may have stored the same screenshot meanwhile: the same
  // pixels gave the same keypoints, so either entry serves.
  for (const Entry& e : entries_)
    if (e.hash == hash && e.bytes == bytes) return e.keypoints;
  Entry entry;
  entry.hash = hash;
  entry.bytes = bytes;
  entry.size = sizeOf(*found, bytes);
  entry.keypoints = found;
  held_ += entry.size;
  entries_.push_front(std::move(entry));
  trim();
  return found;
}

bool KeypointCache::holds(const std::string& bytes) const {
  const std::size_t hash = std::hash<std::string_view>()(bytes);
  std::lock_guard<std::mutex> lock(mu_);
  if (!enabled_) return false;
  for (const Entry& e : entries_)
    if (e.hash == hash && e.bytes == bytes) return true;
  return false;
}

void KeypointCache::trim() {
  while (held_ > budget_ && entries_.size() > 1) {
    held_ -= entries_.back().size;
    entries_.pop_back();
  }
}

void KeypointCache::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
  held_ = 0;
}

void KeypointCache::setEnabled(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  enabled_ = on;
  if (!on) {
    entries_.clear();
    held_ = 0;
  }
}

bool KeypointCache::enabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return enabled_;
}

std::size_t KeypointCache::entryCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::size_t KeypointCache::bytesHeld() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

std::uint64_t KeypointCache::detections() { return detectionCount.load(std::memory_order_relaxed); }

}  // namespace brannic
