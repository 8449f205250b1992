// How sure a candidate search is of what it offers for a recorded widget.
// Both searches answer with it: the vision search (regions of the live
// screenshot) and the repairer's search over the page match. The kind is a
// type inside the system; its text is made only where it leaves for the log
// or the host.
#pragma once

#include <string_view>

namespace brannic {

enum class MatchType {
  // Nothing was found (the vision search found no region, or the live screen
  // is not the recorded one).
  NotFound,
  // One partner: taken as found.
  Sure,
  // Several partners, the best ranked tried first: taken as found.
  Possible,
  // The recorded element has no partner on the live page: the elements left
  // without partner on the screens met so far (global candidates) are tried
  // and each is validated.
  Global,
};

// The kind's text: "", "isSureMatch", "isPossibleMatch", "noneMatch".
constexpr std::string_view matchTypeText(MatchType type) {
  switch (type) {
    case MatchType::NotFound:
      return "";
    case MatchType::Sure:
      return "isSureMatch";
    case MatchType::Possible:
      return "isPossibleMatch";
    case MatchType::Global:
      return "noneMatch";
  }
  return "";
}

}  // namespace brannic
