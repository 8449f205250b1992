// The element tree of a UI hierarchy dump.
//
// A dump (the page source of a UiAutomator2 session) is an XML document whose
// root is a `hierarchy` element and whose other elements are the screen's
// widgets, each tagged with its class and carrying its attributes (`class`,
// `resource-id`, `text`, `content-desc`, `bounds`, ...).
//
// Ownership. One parsed dump is one `UiPage`, which owns all of its nodes.
// Nodes are handed out as `NodeRef`s: shared pointers that alias the page, so
// that holding any node keeps the whole tree alive, and the tree dies with
// the last reference to any of its nodes. Links that point back up the tree
// (the `parent` entry a child's attribute map gets when the page is
// annotated) are weak, so a page never owns itself.
//
// Attribute maps. Each node's attributes are a shared `Dict`: every holder of
// the map (a result, a step record, a store of candidates) sees the same
// object and every change made to it. A lookup of an absent key is None,
// which is not the empty text.
//
// Nothing here recurses over the tree: parsing, walking and destroying a dump
// nested hundreds of thousands of levels deep uses constant stack.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/value.h"

namespace brannic {

class UiNode;
class UiPage;

// A node of a parsed page; keeps the page alive.
using NodeRef = std::shared_ptr<UiNode>;
// An ordered list of nodes (duplicates allowed, identity counts).
using NodeList = std::vector<NodeRef>;

// A dump that is not well-formed XML. The host sees it as the XML reader's
// parse error. The text names the fault and where it is ("mismatched tag:
// line 3, column 10").
class XmlParseError : public Error {
 public:
  using Error::Error;
};

// The host's missing-attribute error, raised by the matcher's auxiliary
// operations that use an attribute of the matcher object that was never set.
class AttributeError : public Error {
 public:
  using Error::Error;
};

// One element of a dump: its tag (the widget's class on device dumps), its
// attribute map and its children in document order. Nodes compare, and serve
// as map keys, by identity only.
class UiNode : public Object {
 public:
  UiNode(UiPage* page, std::size_t index, std::string tag);

  const std::string& tag() const { return tag_; }
  // The live attribute map (`NodeAttributes`), shared with every holder.
  Dict& attrib() const { return attrib_; }

  // Children in document order. The raw pointers are valid as long as the
  // page lives; use `child()` or `childList()` for references to keep.
  const std::vector<UiNode*>& children() const { return children_; }
  std::size_t childCount() const { return children_.size(); }
  NodeRef child(std::size_t i) const;
  NodeList childList() const;

  // A reference to this node that keeps its page alive.
  NodeRef self() const;
  // The node that the `parent` entry of the attribute map designates, or
  // nullptr when the entry is absent or holds anything else (None, a text,
  // an element of a page that is gone).
  NodeRef parentNode() const;

  UiPage& page() const { return *page_; }
  // Position of the node in its page's document pre-order (the root is 0).
  std::size_t indexInPage() const { return index_; }

  // "<Element 'android.widget.Button' at 0x...>", as the host prints an
  // element.
  std::string repr() const override;

 private:
  friend class UiPage;
  UiPage* page_;
  std::size_t index_;
  std::string tag_;
  mutable Dict attrib_;
  std::vector<UiNode*> children_;
};

// One parsed dump. Always held by a shared pointer (see `parseHierarchy`).
class UiPage : public std::enable_shared_from_this<UiPage> {
 public:
  UiPage() = default;
  UiPage(const UiPage&) = delete;
  UiPage& operator=(const UiPage&) = delete;

  std::size_t size() const { return nodes_.size(); }
  // Nodes in document pre-order; node 0 is the root.
  UiNode& node(std::size_t i) { return nodes_[i]; }
  const UiNode& node(std::size_t i) const { return nodes_[i]; }
  NodeRef ref(std::size_t i) { return NodeRef(shared_from_this(), &nodes_[i]); }
  NodeRef root() { return ref(0); }

  // Building (used by the parser): nodes must be added in pre-order.
  UiNode& addNode(std::string tag, UiNode* parent);

 private:
  std::deque<UiNode> nodes_;
};

// Parses a dump text into a new page and returns its root. The text must be
// a well-formed XML document with one root element; a DTD is skipped and
// never applied (no entity of it is expanded, nothing external is read).
// Attribute values are decoded as `decodeAttributeValue` says. Throws
// XmlParseError.
NodeRef parseHierarchy(std::string_view text);

// Reads a dump file (OSError when it cannot be read) and parses it like
// `parseHierarchy`.
NodeRef parseHierarchyFile(const std::string& path);

// Decodes one raw attribute value as an XML reader does, and more leniently
// where device dumps break the rules:
//  * the five predefined entities (&lt; &gt; &amp; &quot; &apos;) and
//    character references (&#N; &#xH;) become their characters;
//  * a high-surrogate reference directly followed by a low-surrogate one
//    (how device dumps write emoji) becomes the one character they encode;
//  * a reference that names no usable character (a lone surrogate half, 0,
//    beyond U+10FFFF) becomes U+FFFD instead of failing the parse; other
//    control characters are kept;
//  * an "&" that starts no known reference is kept as it stands;
//  * literal tabs and line ends become blanks (a "\r\n" pair one blank), as
//    XML's attribute-value normalisation requires.
std::string decodeAttributeValue(std::string_view raw);

// An insertion-ordered map keyed by node identity. Setting an existing key
// replaces its value and keeps its position, like the host's dict.
template <typename V>
class NodeMap {
 public:
  using Entry = std::pair<NodeRef, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;
  using iterator = typename std::vector<Entry>::iterator;

  void set(const NodeRef& key, V value) {
    auto it = index_.find(key.get());
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
    } else {
      index_.emplace(key.get(), entries_.size());
      entries_.emplace_back(key, std::move(value));
    }
  }
  bool contains(const UiNode* key) const { return index_.count(key) != 0; }
  bool contains(const NodeRef& key) const { return contains(key.get()); }
  const V* find(const UiNode* key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(const UiNode* key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(const NodeRef& key) const { return find(key.get()); }
  V* find(const NodeRef& key) { return find(key.get()); }
  // KeyError when absent.
  const V& at(const NodeRef& key) const {
    const V* v = find(key);
    if (!v) throw KeyError(key ? key->repr() : "None");
    return *v;
  }
  // Removes a key; the others keep their order. Returns whether it was there.
  bool erase(const NodeRef& key) {
    auto it = index_.find(key.get());
    if (it == index_.end()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first.get(), i);
    return true;
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  NodeList keys() const {
    NodeList out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<const UiNode*, std::size_t> index_;
};

// Old node to its one partner (pair maps, repeated-id maps).
using NodePairs = NodeMap<NodeRef>;
// Old node to its list of possible partners.
using NodeCandidates = NodeMap<NodeList>;

}  // namespace brannic
