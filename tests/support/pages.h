// Pages for the tests: page sources in the UiAutomator2 form built from
// widgets, a page source parsed and annotated as the matcher does it, and an
// element of it found by one attribute.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hierarchy/ui_node.h"

namespace devtest {

// One widget of a page source: the attributes a device dump writes, with
// the usual defaults (every widget gets a `content-desc`: the given one, or
// "" as on real device dumps). `extra` adds attributes; `omit` lists
// attributes to leave out (to test absent entries).
struct W {
  std::string cls = "android.widget.TextView";
  std::string rid;
  std::string text;
  std::string desc;
  std::string bounds = "[0,0][100,100]";
  std::vector<W> kids;
  std::string checked = "false";
  std::vector<std::pair<std::string, std::string>> extra;
  std::vector<std::string> omit;
};

// One widget and its subtree; `index` is its place among its siblings.
std::string widget(const W& w, int index = 0);
// A whole page source: the XML declaration, a `hierarchy` root and the
// widgets. The newer root form has class="hierarchy", width and height.
std::string page(const std::vector<W>& top, bool newerRoot = true);
// The same with the widgets inside a full-screen FrameLayout, as an app's
// window holds them.
std::string framedPage(const std::vector<W>& top);

// The page parsed and annotated as the matcher does it (positions,
// ordinals, parent links); returns the root (the `hierarchy` element).
brannic::NodeRef annotated(const std::string& xml);
// The first element in pre-order whose attribute `key` is `value`.
brannic::NodeRef find(const brannic::NodeRef& root, const std::string& key, const std::string& value);

}  // namespace devtest
