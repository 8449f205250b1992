// Helpers of the candidate search tests: page sources, annotated pages,
// screenshots, a search or a repairer in a temporary output folder, and
// captures of the console lines and of the log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "hierarchy/ui_node.h"
#include "platform/values/value.h"
#include "repair/repair_v5.h"
#include "repair/search/candidate_search.h"
#include "support/pages.h"
#include "support/console_lines.h"
#include "support/device_servers.h"
#include "support/pictures.h"

namespace brannic {
namespace searchtest {

// Page sources built from widgets, inside a full-screen FrameLayout.
using devtest::framedPage;
using devtest::W;

// The page parsed and annotated as the matcher does it, and an element of
// it found by one attribute.
using devtest::annotated;
using devtest::find;

// PNG bytes of an image, a flat screen, a keypoint-rich pattern.
using devtest::flatScreen;
using devtest::keypointPattern;
using devtest::pngBytes;

// A repairer whose output root is <dir>/out and app "app" (the folder is
// made).
std::unique_ptr<RepairV5> makeRepairer(const devtest::TempDir& dir);
// A candidate search alone (no repairer, no device), logging where that
// repairer logs, with an empty global candidate store.
std::unique_ptr<CandidateSearch> makeSearch(const devtest::TempDir& dir);
// The path of that log.
std::string mainLogPath(const devtest::TempDir& dir);
// The messages of the log's lines (the part after "[time] [LEVEL] "), from
// line `from` on.
std::vector<std::string> logMessages(const std::string& path, std::size_t from = 0);

// Collects the console lines while alive.
using devtest::ConsoleLines;

// Writes bytes to a file.
void writeFile(const std::string& path, const std::string& bytes);

// A step record with the keys the search reads.
Dict stepRecord(const std::string& handle, const Dict& widget, const std::string& shotOld,
                const std::string& shotNew, std::int64_t sIndex);

// {x, y, w, h}
Dict rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

}  // namespace searchtest
}  // namespace brannic
