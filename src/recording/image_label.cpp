#include "recording/image_label.h"

#include "hierarchy/xml_process.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace brannic {

ImageLabel::ImageLabel(List testCaseList_) : testCaseList(std::move(testCaseList_)) {}

void ImageLabel::getXmlLabel() {
  const std::size_t numberOfTestCase = testCaseList.size();
  std::int64_t tt = 0;
  sBridge = Dict();
  Dict& bridge = *sBridge;
  XmlProcess matcher;
  for (std::size_t k = 0; k < numberOfTestCase; ++k) {
    for (const Value& item : testCaseList[k].asList()) {
      Dict step = item.asDict();
      std::string handle = step.get("handle").str();
      if (contains(handle, "self.at.event_monitor") || contains(handle, "time.sleep")) continue;
      std::string xml = step.get("xml").str();
      bool known = false;
      // The known state is the old page of the comparison, the step's
      // screen the new one: extra elements on the step's screen do not
      // count against the match.
      for (const auto& [screen, number] : bridge) {
        if (matcher.isXmlMatch(screen, xml, false, true, 1).isMatchedTwoChildList) {
          step.set("sIndex", number);
          known = true;
          break;
        }
      }
      if (!known) {
        ++tt;
        step.set("sIndex", tt);
        bridge.set(xml, tt);
      }
    }
  }
}

Dict ImageLabel::getSBridge() const {
  if (!sBridge) throw RuntimeError("'ImageLabel' object has no attribute 'sBridge'");
  return *sBridge;
}

}  // namespace brannic
