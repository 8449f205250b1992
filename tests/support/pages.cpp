#include "support/pages.h"

#include <vector>

#include "hierarchy/xml_process.h"

namespace devtest {

using brannic::AttrValue;
using brannic::NodeList;
using brannic::NodeRef;
using brannic::XmlProcess;

NodeRef annotated(const std::string& xml) {
  XmlProcess xp;
  NodeRef root = xp.getRoot(xml);
  xp.denoteCurrentXmlIndex(root);
  return root;
}

NodeRef find(const NodeRef& root, const std::string& key, const std::string& value) {
  std::vector<NodeRef> stack{root};
  while (!stack.empty()) {
    NodeRef n = stack.back();
    stack.pop_back();
    AttrValue a = n->get(key);
    if (a.isText() && a.text == value) return n;
    NodeList kids = n->childList();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

}  // namespace devtest
