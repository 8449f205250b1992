/*
 * Builds page-source XML text from trees of W widgets and reads it back. widget writes one element
 * with a fixed attribute order and recurses into its kids, page wraps the top widgets in a
 * hierarchy root, and framedPage first nests them in a full-screen FrameLayout. annotated parses
 * and indexes a page, and find walks the result depth first.
 */
#include "support/pages.h"

#include <sstream>
#include <vector>

#include "hierarchy/xml_process.h"
#include "support/xml_text.h"

namespace devtest {

using brannic::AttrValue;
using brannic::NodeList;
using brannic::NodeRef;
using brannic::XmlProcess;

std::string widget(const W& w, int index) {
  auto omitted = [&w](const char* name) {
    for (const auto& o : w.omit)
      if (o == name) return true;
    return false;
  };
  std::ostringstream out;
  // An empty class makes the tag "node", while the class attribute is still written, empty, unless
  // it is omitted.
  std::string tag = w.cls.empty() ? "node" : w.cls;
  out << "<" << tag;
  auto put = [&](const char* name, const std::string& value) {
    // Each default attribute is checked against omit; the extra attributes, written after all
    // defaults, are never filtered.
    if (!omitted(name)) out << " " << name << "=\"" << xmlAttributeText(value) << "\"";
  };
  put("index", std::to_string(index));
  put("package", "com.example.notes");
  put("class", w.cls);
  put("text", w.text);
  put("resource-id", w.rid);
  put("checkable", "false");
  put("checked", w.checked);
  put("clickable", "true");
  put("enabled", "true");
  put("focusable", "true");
  put("focused", "false");
  put("long-clickable", "false");
  put("password", "false");
  put("scrollable", "false");
  put("selected", "false");
  put("bounds", w.bounds);
  put("displayed", "true");
  put("content-desc", w.desc);
  for (const auto& [k, v] : w.extra) out << " " << k << "=\"" << xmlAttributeText(v) << "\"";
  if (w.kids.empty()) {
    out << " />";
  } else {
    out << ">";
    int i = 0;
    // Children are numbered 0, 1, 2 among their siblings, whatever the parent's own index is.
    for (const auto& k : w.kids) out << widget(k, i++);
    out << "</" << tag << ">";
  }
  return out.str();
}

std::string page(const std::vector<W>& top, bool newerRoot) {
  std::string out = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>";
  out += newerRoot ? "<hierarchy index=\"0\" class=\"hierarchy\" rotation=\"0\" width=\"1080\" height=\"1920\">"
                   : "<hierarchy rotation=\"0\">";
  int i = 0;
  for (const auto& w : top) out += widget(w, i++);
  out += "</hierarchy>";
  return out;
}

std::string framedPage(const std::vector<W>& top) {
  W frame;
  frame.cls = "android.widget.FrameLayout";
  frame.bounds = "[0,0][1080,1920]";
  frame.kids = top;
  return page({frame});
}

NodeRef annotated(const std::string& xml) {
  XmlProcess xp;
  NodeRef root = xp.getRoot(xml);
  // Annotation runs on the root right after parsing, so the returned tree already carries what
  // denoteCurrentXmlIndex adds.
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
    // Children are pushed in reverse so the first child is popped next, giving pre-order: a root
    // with kids A and B visits the root, A and A's subtree, then B.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

}  // namespace devtest
