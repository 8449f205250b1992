// Helpers of the hierarchy tests: page sources in the UiAutomator2 form,
// a capture of the "vesko" logger, and small accessors.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hierarchy/ui_node.h"
#include "hierarchy/xml_process.h"

namespace brannic {
namespace hiertest {

// One widget of a page source: the attributes a device dump writes, with
// the usual defaults. `extra` adds attributes; `omit` lists attributes to
// leave out (to test absent entries).
struct W {
  std::string cls = "android.widget.TextView";
  std::string rid;
  std::string text;
  std::string desc;
  std::string bounds = "[0,0][100,100]";
  std::vector<W> kids;
  std::vector<std::pair<std::string, std::string>> extra;
  std::vector<std::string> omit;
};

// A whole page source: the XML declaration, a `hierarchy` root and the
// widgets. The newer root form has class="hierarchy", width and height.
std::string page(const std::vector<W>& top, bool newerRoot = true);
std::string widget(const W& w, int index = 0);

// The element found by following child positions from the root.
NodeRef at(const NodeRef& root, std::initializer_list<std::size_t> path);

// The first element in pre-order whose `name` attribute is `name`.
NodeRef named(const NodeRef& root, const std::string& name);

// `name` attributes of a list / of a pair map as "key->value" / of a
// candidate map as "key->[a,b]".
std::vector<std::string> names(const NodeList& list);
std::vector<std::string> names(const NodePairs& pairs);
std::vector<std::string> names(const NodeCandidates& pairs);

// A parsed and annotated page.
NodeRef annotated(const std::string& xml);

// The text of an attribute, or "<absent>".
std::string attr(const NodeRef& n, const std::string& key);
// The integer of an annotation; -999999 when absent.
long long num(const NodeRef& n, const std::string& key);

// Info lines sent to the "vesko" logger since the last call.
std::vector<std::string> takeVeskoLines();

// Reads a fixture file of this folder.
std::string fixture(const std::string& name);

}  // namespace hiertest
}  // namespace brannic
