/*
 * Supplies the hierarchy tests' shared helpers: a process-wide capture of log output, page
 * preparation that follows the comparison's steps, and lookups that turn nodes into readable
 * strings. The first call to captureFacility builds one CaptureFacility, installs it as the host's
 * logging service and hands its "vesko" logger to the matcher. A namespace-scope constant makes
 * that first call when it is initialised. takeVeskoLines later drains that same in-memory logger,
 * so every test in the process shares one capture. preparePages drives an XmlProcess in a fixed
 * order and moves its result lists out, leaving them empty.
 */
#include "test_support.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "entry/host_services.h"
#include "platform/os/logger.h"
#include "platform/os/logging.h"
#include "support/memory_logger.h"

namespace brannic {
namespace hiertest {

namespace {

// A logging facility of in-memory loggers, so the tests can read what the
// matcher logs and leave no log files behind.
class CaptureFacility : public LogFacility {
 public:
  std::shared_ptr<NamedLogger> getLogger(const std::string& name) override { return loggerOf(name); }
  // Creates a logger for a name on its first request and returns that same instance afterwards, so
  // getLogger and takeVeskoLines share one buffer per name. The mutex guards the map when loggers
  // are requested from several threads.
  std::shared_ptr<devtest::MemoryLogger> loggerOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = loggers_[name];
    if (!slot) slot = std::make_shared<devtest::MemoryLogger>(name);
    return slot;
  }
  void shutdown() override {}

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<devtest::MemoryLogger>> loggers_;
};

std::shared_ptr<CaptureFacility> captureFacility() {
  // A function-local static, so creation and installation run once; every later call returns the
  // same facility.
  static std::shared_ptr<CaptureFacility> f = [] {
    auto made = std::make_shared<CaptureFacility>();
    // The host's services as the tests stand in for them: the logging
    // captured, every other service as without a host.
    HostServices services;
    services.logging = made;
    installHostServices(std::move(services));
    // The matcher's channel, as the module's set-up installs it.
    installVeskoLogger(made->getLogger("vesko"));
    return made;
  }();
  return f;
}

// Installed before any test runs.
const bool kCaptureInstalled = (captureFacility(), true);

}  // namespace

PagePair preparePages(XmlProcess& xp, const std::string& oldXml, const std::string& newXml) {
  PagePair p;
  p.oldRoot = xp.getRoot(oldXml);
  p.newRoot = xp.getRoot(newXml);
  // Each page's ID dictionary is built right after denoteCurrentXmlIndex selects that page, so
  // each pair of calls must stay in this order.
  xp.denoteCurrentXmlIndex(p.oldRoot);
  xp.initIDDic();
  xp.denoteCurrentXmlIndex(p.newRoot);
  xp.initIDDic();
  // getChildNodeList and getParentNodeList write into xp's childNodeRes and parentNodeRes. take
  // moves each list out and resets the field, so the field holds one page's nodes at a time and is
  // empty on return.
  auto take = [](NodeList& from) {
    NodeList out = std::move(from);
    from = {};
    return out;
  };
  xp.getChildNodeList(p.oldRoot);
  p.oldLeaves = take(xp.childNodeRes);
  xp.getChildNodeList(p.newRoot);
  p.newLeaves = take(xp.childNodeRes);
  xp.getParentNodeList(p.oldRoot);
  p.oldParents = take(xp.parentNodeRes);
  xp.getParentNodeList(p.newRoot);
  p.newParents = take(xp.parentNodeRes);
  return p;
}

// Each index is passed to child in turn, so {0, 2} is the third child of the root's first child.
// An empty path returns the root.
NodeRef at(const NodeRef& root, std::initializer_list<std::size_t> path) {
  NodeRef n = root;
  for (std::size_t i : path) n = n->child(i);
  return n;
}

// Depth-first search with an explicit stack. Children are pushed in reverse so the first child is
// popped first, which gives document pre-order. Only string-valued name attributes match, and the
// search throws instead of returning null when none matches.
NodeRef named(const NodeRef& root, const std::string& name) {
  std::vector<NodeRef> stack{root};
  while (!stack.empty()) {
    NodeRef n = stack.back();
    stack.pop_back();
    const Value* v = n->attrib().find("name");
    if (v && v->isStr() && v->asStr() == name) return n;
    NodeList kids = n->childList();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  throw std::runtime_error("no element named " + name);
}

std::vector<std::string> names(const NodeList& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(attr(n, "name"));
  return out;
}

std::vector<std::string> names(const NodePairs& pairs) {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs) out.push_back(attr(k, "name") + "->" + attr(v, "name"));
  return out;
}

std::vector<std::string> names(const NodeCandidates& pairs) {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs) {
    std::string s = attr(k, "name") + "->[";
    // Example: candidates b and c give "a->[b,c]"; an empty candidate list gives "a->[]".
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + attr(v[i], "name");
    out.push_back(s + "]");
  }
  return out;
}

std::string attr(const NodeRef& n, const std::string& key) {
  const Value* v = n->attrib().find(key);
  // A missing attribute reads as "<absent>", so it stays distinct from an attribute whose value is
  // empty.
  if (!v) return "<absent>";
  return v->str();
}

long long num(const NodeRef& n, const std::string& key) {
  const Value* v = n->attrib().find(key);
  // Absent and non-integer values both give the sentinel, so tests cannot tell those two cases
  // apart.
  if (!v || !v->isInt()) return -999999;
  return v->asInt();
}

std::vector<std::string> takeVeskoLines() {
  std::vector<std::string> out;
  // take drains the logger, so each call sees only lines logged since the previous call. Lines at
  // any level other than INFO are dropped.
  for (auto& [level, text] : captureFacility()->loggerOf("vesko")->take()) {
    if (level == loglevel::INFO) out.push_back(text);
  }
  return out;
}

std::string fixture(const std::string& name) {
  // Binary mode keeps the file's bytes unchanged. The folder comes from the BRANNIC_TEST_DATA_DIR
  // macro fixed at compile time.
  std::ifstream in(std::string(BRANNIC_TEST_DATA_DIR) + "/fixtures/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace hiertest
}  // namespace brannic
