#include "recording/image_label.h"

#include "hierarchy/prepared_page.h"
#include "hierarchy/xml_process.h"
#include "parsing/line_kind.h"
#include "parsing/step_keys.h"
#include "platform/values/errors.h"

namespace brannic {

ImageLabel::ImageLabel(List testCaseList_) : testCaseList(std::move(testCaseList_)) {}

void ImageLabel::getXmlLabel() {
  const std::size_t numberOfTestCase = testCaseList.size();
  std::int64_t tt = 0;
  sBridge = Dict();
  Dict& bridge = *sBridge;
  XmlProcess matcher;
  // With reuse: the prepared page of each bridge entry, in bridge order,
  // and of the current step, each looked up at its first comparison (so a
  // text that does not parse fails where a comparison would parse it).
  PreparedPageCache pages;
  std::vector<PreparedPageCache::Page*> screenPages;
  PreparedPageCache::Page* stepPage = nullptr;
  auto matches = [&](std::size_t position, const std::string& screen, const std::string& xml) {
    if (!reusePreparedPages) return matcher.isXmlMatch(screen, xml, false, true, 1).isMatchedTwoChildList;
    PreparedPageCache::Page*& screenPage = screenPages[position];
    if (!screenPage) screenPage = &pages.page(screen);
    if (!stepPage) stepPage = &pages.page(xml);
    return pages.isMatch(*screenPage, *stepPage, false, true, 1);
  };
  for (std::size_t k = 0; k < numberOfTestCase; ++k) {
    for (const Value& item : testCaseList[k].asList()) {
      Dict step = item.asDict();
      std::string handle = step.get(stepkey::handle).str();
      if (isUnnumberedScreenStep(handle)) continue;
      std::string xml = step.get(stepkey::xml).str();
      bool known = false;
      stepPage = nullptr;
      std::size_t position = 0;
      // The known state is the old page of the comparison, the step's
      // screen the new one: extra elements on the step's screen do not
      // count against the match.
      for (const auto& [screen, number] : bridge) {
        if (matches(position++, screen, xml)) {
          step.set(stepkey::sIndex, number);
          known = true;
          break;
        }
      }
      if (!known) {
        ++tt;
        step.set(stepkey::sIndex, tt);
        const std::size_t before = bridge.size();
        bridge.set(xml, tt);
        if (bridge.size() > before) screenPages.push_back(stepPage);
      }
    }
  }
}

Dict ImageLabel::getSBridge() const {
  if (!sBridge) throw RuntimeError("'ImageLabel' object has no attribute 'sBridge'");
  return *sBridge;
}

}  // namespace brannic
