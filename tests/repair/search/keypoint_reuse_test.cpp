// A step retried and restarted on the possible road: with the keypoints of
// each screenshot kept between its matchings, the ranked candidates, the log
// and console lines and the debug image are those of matchings that detect
// everything anew, and the recorded screenshot is detected once.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "platform/os/file_bytes.h"
#include "search_support.h"
#include "vision/keypoint_cache.h"

namespace brannic {
namespace {

using devtest::W;

W button(const std::string& text, const std::string& id, const std::string& bounds) {
  W w;
  w.cls = "android.widget.Button";
  w.text = text;
  w.rid = "org.example:id/" + id;
  w.bounds = bounds;
  return w;
}

// The recorded "Save" button has three possible partners on the new page
// (their texts hold its text; no id agrees).
const std::string kOld = searchtest::framedPage({button("Save", "save", "[100,300][400,400]")});
const std::string kNew = searchtest::framedPage({button("Save all", "all", "[100,500][400,600]"),
                                           button("Save", "store", "[100,300][400,400]"),
                                           button("Save draft", "draft", "[100,700][400,800]")});

std::string shot(int shade) {
  cv::Mat m = searchtest::keypointPattern(540, 960, 3);
  if (shade >= 0) cv::rectangle(m, {0, 900}, {60, 959}, cv::Scalar(shade, shade, shade), cv::FILLED);
  return searchtest::pngBytes(m);
}

struct Search {
  std::string chosen;
  MatchType type = MatchType::NotFound;
  std::vector<std::string> console, log;
  std::string picture;
  std::uint64_t detections = 0;
};

// A first try on one live screenshot, a retry on a new one (the next
// candidate), a restart that comes back with both screenshots unchanged
// (the third candidate).
std::vector<Search> retryScenario(bool cached) {
  KeypointCache::shared().clear();
  KeypointCache::shared().setEnabled(cached);
  devtest::TempDir dir;
  std::unique_ptr<CandidateSearch> search = searchtest::makeSearch(dir);
  const std::string recorded = dir.path() + "/old.png";
  searchtest::writeFile(recorded, shot(-1));
  const std::string live[] = {dir.path() + "/new1.png", dir.path() + "/new2.png"};
  searchtest::writeFile(live[0], shot(60));
  searchtest::writeFile(live[1], shot(200));

  std::vector<Search> out;
  std::size_t logFrom = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Dict s = searchtest::stepRecord("el = driver.find_element_by_id('org.example:id/save')",
                                    searchtest::rect(100, 300, 300, 100), recorded, live[attempt == 0 ? 0 : 1], 1);
    s["hasTryCandidateNum"] = attempt;
    std::filesystem::remove("12.png");
    const std::uint64_t before = KeypointCache::detections();
    Search r;
    {
      searchtest::ConsoleLines console;
      StepMatchResult found = search->obtain_candidate_this_time(s, 0, kOld, kNew, false, true, Value(), true);
      r.console = console.lines();
      r.type = found.matchedType;
      r.chosen = s.at("targetNode").asDict().get("text").str();
    }
    r.detections = KeypointCache::detections() - before;
    r.log = searchtest::logMessages(searchtest::mainLogPath(dir), logFrom);
    logFrom += r.log.size();
    r.picture = readFileBytes("12.png");
    out.push_back(std::move(r));
  }
  KeypointCache::shared().setEnabled(true);
  KeypointCache::shared().clear();
  return out;
}

TEST(KeypointReuse, RetryAndRestartRankAsWithoutTheCache) {
  const std::vector<Search> fresh = retryScenario(false);
  const std::vector<Search> cached = retryScenario(true);
  ASSERT_EQ(fresh.size(), cached.size());
  std::vector<std::string> order;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i));
    EXPECT_EQ(fresh[i].type, MatchType::Possible);
    EXPECT_EQ(cached[i].type, fresh[i].type);
    EXPECT_EQ(cached[i].chosen, fresh[i].chosen);
    EXPECT_EQ(cached[i].console, fresh[i].console);
    EXPECT_EQ(cached[i].log, fresh[i].log);
    EXPECT_FALSE(fresh[i].picture.empty());
    EXPECT_EQ(cached[i].picture, fresh[i].picture);
    EXPECT_EQ(fresh[i].detections, 2u);
    order.push_back(fresh[i].chosen);
  }
  // The ranking put the button at the old place first; each attempt took
  // the next one.
  EXPECT_EQ(order[0], "Save");
  EXPECT_TRUE(order[1] != order[2] && order[1] != "Save" && order[2] != "Save");
  // The recorded screenshot is detected at the first try only; the restart
  // detects nothing.
  EXPECT_EQ(cached[0].detections, 2u);
  EXPECT_EQ(cached[1].detections, 1u);
  EXPECT_EQ(cached[2].detections, 0u);
}

}  // namespace
}  // namespace brannic
