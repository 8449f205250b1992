// Numbers the distinct screen states met by the recording: every step that
// is not a wait (nor an event-monitor line) gets in `sIndex` the number of
// the first known screen state its hierarchy matches, or a new number.
#pragma once

#include <optional>

#include "platform/values/value.h"

namespace brannic {

class ImageLabel {
 public:
  // Keeps the list itself; the labeller changes only the steps' `sIndex`.
  explicit ImageLabel(List testCaseList);

  // Labels every step in place and builds a new screen bridge.
  void getXmlLabel();

  // The screen bridge of the last `getXmlLabel` (the map itself): the
  // hierarchy text of each state's first step to the state's number, 1, 2,
  // ... in insertion order. RuntimeError before the first run.
  Dict getSBridge() const;

  List testCaseList;
  std::optional<Dict> sBridge;
  // Whether each distinct hierarchy text is parsed and annotated once for
  // all its comparisons (hierarchy/prepared_page.h) rather than once per
  // comparison. The numbers are the same either way; off only to check that.
  bool reusePreparedPages = true;
};

}  // namespace brannic
