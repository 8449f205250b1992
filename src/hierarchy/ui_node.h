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
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hierarchy/ordered_map.h"
#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {

class UiNode;
class UiPage;

// A node of a parsed page; keeps the page alive.
using NodeRef = std::shared_ptr<UiNode>;
// An ordered list of nodes (duplicates allowed, identity counts).
using NodeList = std::vector<NodeRef>;

// One attribute as read by the matcher without building the attribute map
// (see `UiNode::get`). Texts are views valid while the page lives and the
// map is not changed.
struct AttrValue {
  enum class Kind : std::uint8_t { Absent, Text, Int, Node, Other };
  Kind kind = Kind::Absent;
  std::string_view text;       // Text
  std::int64_t number = 0;     // Int
  UiNode* node = nullptr;      // Node: a live element
  const Value* value = nullptr;  // the map's value, when the map exists

  bool present() const { return kind != Kind::Absent; }
  bool isText() const { return kind == Kind::Text; }
  bool isInt() const { return kind == Kind::Int; }
  // The value as the host sees it.
  Value toValue() const;
};

// One element of a dump: its tag (the widget's class on device dumps), its
// attribute map and its children in document order. Nodes compare, and serve
// as map keys, by identity only.
//
// The attribute map is made the first time someone asks for it
// (`attrib()`); until then the node keeps the dump's attributes and the
// matcher's annotations in a compact form inside its page, which is what
// makes comparing large pages cheap. Both forms hold the same entries in the
// same order, and once the map exists it is the only truth: every read and
// write goes through it.
class UiNode : public Object {
 public:
  UiNode(UiPage* page, std::size_t index, std::string_view tag);

  std::string_view tag() const { return tag_; }
  // The live attribute map (`NodeAttributes`), shared with every holder.
  Dict& attrib() const;
  // Whether the map has been made.
  bool hasAttribMap() const { return static_cast<bool>(map_); }

  // Reads one attribute without making the map.
  AttrValue get(std::string_view key) const;
  // Calls f(key, AttrValue) for every entry, in the map's order.
  template <typename F>
  void forEachAttr(F&& f) const;
  // Writes an annotation (an integer, a text, or the parent link); into the
  // map when it exists, else into the compact form when the key is one of
  // the annotations ("parent", "x", "y", "w", "h", "bounds", "classIndex",
  // "idIndex", "content-descIndex", "textIndex"), else into a map made now.
  void setInt(std::string_view key, std::int64_t v);
  void setText(std::string_view key, std::string v);
  void setParent(UiNode* parent);
  // Whether the attribute map equals `other` (the host's map equality),
  // without making the map.
  bool attribEquals(const Dict& other) const;

  // Children in document order. The raw pointers are valid as long as the
  // page lives; use `child()` or `childList()` for references to keep.
  const std::vector<UiNode*>& children() const { return children_; }
  std::size_t childCount() const { return children_.size(); }
  NodeRef child(std::size_t i) const;
  NodeList childList() const;

  // A reference to this node that keeps its page alive.
  NodeRef self() const;
  // The node that the `parent` entry designates, or nullptr when the entry
  // is absent or holds anything else (None, a text, an element of a page
  // that is gone).
  NodeRef parentNode() const;
  UiNode* parentRaw() const;

  UiPage& page() const { return *page_; }
  // Position of the node in its page's document pre-order (the root is 0).
  std::size_t indexInPage() const { return index_; }

  // "<Element 'android.widget.Button' at 0x...>", as the host prints an
  // element.
  std::string repr() const override;

 private:
  friend class UiPage;
  friend NodeRef parseHierarchy(std::string_view text);

  // The annotations of the compact form, in the order they join the map.
  enum Slot : std::uint8_t {
    kParent, kX, kY, kW, kH, kBounds, kClassIndex, kIdIndex, kDescIndex, kTextIndex, kSlotCount
  };
  static int slotOf(std::string_view key);
  // The dump attributes most often read, found once when the page is built.
  enum Known : std::uint8_t { kKnownClass, kKnownText, kKnownId, kKnownDesc, kKnownBounds, kKnownWidth, kKnownHeight,
                              kKnownCount };
  static int knownOf(std::string_view key);
  static constexpr std::uint8_t kNotThere = 0xff;
  static std::string_view slotName(int slot);
  AttrValue slotValue(int slot) const;
  AttrValue rawValue(std::size_t i) const;

  UiPage* page_;
  std::size_t index_;
  std::string_view tag_;
  std::vector<UiNode*> children_;
  // Compact form: the dump's attributes are entries [rawBegin_, rawBegin_ +
  // rawCount_) of the page's attribute table; the annotations live here.
  std::uint32_t rawBegin_ = 0, rawCount_ = 0;
  std::uint16_t slotsSet_ = 0;
  std::uint8_t known_[kKnownCount] = {kNotThere, kNotThere, kNotThere, kNotThere, kNotThere, kNotThere, kNotThere};
  UiNode* parent_ = nullptr;
  std::int64_t slots_[kSlotCount] = {};
  std::string_view boundsText_;
  // The attribute map, once made.
  mutable std::unique_ptr<Dict> map_;
};

// One parsed dump. Always held by a shared pointer (see `parseHierarchy`).
class UiPage : public std::enable_shared_from_this<UiPage> {
 public:
  UiPage();
  ~UiPage();
  UiPage(const UiPage&) = delete;
  UiPage& operator=(const UiPage&) = delete;

  std::size_t size() const { return nodes_.size(); }
  // Nodes in document pre-order; node 0 is the root.
  UiNode& node(std::size_t i) { return nodes_[i]; }
  const UiNode& node(std::size_t i) const { return nodes_[i]; }
  NodeRef ref(std::size_t i) { return NodeRef(shared_from_this(), &nodes_[i]); }
  NodeRef root() { return ref(0); }

 private:
  friend class UiNode;
  friend NodeRef parseHierarchy(std::string_view text);
  // One attribute of the dump: its value, and its name as a position in
  // `keys_` (a page has a few dozen names and a hundred thousand
  // attributes).
  struct RawAttr {
    const char* value;
    std::uint32_t size;
    std::uint32_t key;
    std::string_view text() const { return {value, size}; }
  };
  // Keeps a text for as long as the page.
  std::string_view keep(std::string text);

  std::deque<UiNode> nodes_;
  std::vector<RawAttr> attrs_;
  std::vector<std::string_view> keys_;  // attribute names, each once
  std::deque<std::string> texts_;
  struct Source;
  std::unique_ptr<Source> source_;  // the parsed document the views point into
};

template <typename F>
void UiNode::forEachAttr(F&& f) const {
  if (map_) {
    for (const auto& [k, v] : *map_) {
      AttrValue a;
      a.value = &v;
      if (v.isStr()) {
        a.kind = AttrValue::Kind::Text;
        a.text = v.asStr();
      } else if (v.isInt()) {
        a.kind = AttrValue::Kind::Int;
        a.number = v.asInt();
      } else if (v.isObject() && dynamic_cast<UiNode*>(v.asObjectRef().get().get())) {
        a.kind = AttrValue::Kind::Node;
        a.node = static_cast<UiNode*>(v.asObjectRef().get().get());
      } else {
        a.kind = AttrValue::Kind::Other;
      }
      f(std::string_view(k), a);
    }
    return;
  }
  std::uint16_t placed = 0;
  for (std::uint32_t i = 0; i < rawCount_; ++i) {
    std::string_view key = page_->keys_[page_->attrs_[rawBegin_ + i].key];
    int slot = slotOf(key);
    if (slot >= 0 && (slotsSet_ & (1u << slot))) {
      placed |= static_cast<std::uint16_t>(1u << slot);
      f(key, slotValue(slot));
    } else {
      f(key, rawValue(i));
    }
  }
  for (int slot = 0; slot < kSlotCount; ++slot)
    if ((slotsSet_ & (1u << slot)) && !(placed & (1u << slot))) f(slotName(slot), slotValue(slot));
}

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

// What a node-keyed map looks its keys up by: the node's identity.
struct NodeKeyId {
  using Id = const UiNode*;
  static Id of(const NodeRef& key) { return key.get(); }
};

// An insertion-ordered map keyed by node identity.
template <typename V>
class NodeMap : public OrderedMap<NodeRef, V, NodeKeyId> {
  using Base = OrderedMap<NodeRef, V, NodeKeyId>;

 public:
  using Base::contains;
  using Base::erase;
  using Base::find;
  bool contains(const NodeRef& key) const { return Base::contains(key.get()); }
  const V* find(const NodeRef& key) const { return Base::find(key.get()); }
  V* find(const NodeRef& key) { return Base::find(key.get()); }
  bool erase(const NodeRef& key) { return Base::erase(key.get()); }
  // KeyError when absent.
  const V& at(const NodeRef& key) const {
    const V* v = find(key);
    if (!v) throw KeyError(key ? key->repr() : "None");
    return *v;
  }
  NodeList keys() const {
    NodeList out;
    out.reserve(this->size());
    for (const auto& e : *this) out.push_back(e.first);
    return out;
  }
};

// Old node to its one partner (pair maps, repeated-id maps).
using NodePairs = NodeMap<NodeRef>;
// A read-only list of nodes that several holders share: rows of a page
// that are possible partners of each other have the same candidates, often
// hundreds of them, and each row holding a copy would cost a reference per
// entry. Reads as a NodeList.
class SharedNodeList {
 public:
  SharedNodeList() = default;
  // Implicit both ways, so that a list can be given and read where one is
  // expected.
  SharedNodeList(NodeList nodes) : list_(std::make_shared<const NodeList>(std::move(nodes))) {}
  SharedNodeList(std::initializer_list<NodeRef> nodes) : SharedNodeList(NodeList(nodes)) {}

  const NodeList& nodes() const { return list_ ? *list_ : noNodes(); }
  operator const NodeList&() const { return nodes(); }
  NodeList::const_iterator begin() const { return nodes().begin(); }
  NodeList::const_iterator end() const { return nodes().end(); }
  std::size_t size() const { return nodes().size(); }
  bool empty() const { return nodes().empty(); }
  const NodeRef& operator[](std::size_t i) const { return nodes()[i]; }
  const NodeRef& front() const { return nodes().front(); }
  const NodeRef& back() const { return nodes().back(); }
  bool operator==(const SharedNodeList& other) const { return nodes() == other.nodes(); }
  bool operator!=(const SharedNodeList& other) const { return !(*this == other); }

 private:
  static const NodeList& noNodes() {
    static const NodeList none;
    return none;
  }
  std::shared_ptr<const NodeList> list_;
};

// Old node to its list of possible partners.
using NodeCandidates = NodeMap<SharedNodeList>;

}  // namespace brannic
