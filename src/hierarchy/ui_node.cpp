/*
 * Holds a parsed dump as a page that owns a flat array of nodes and shared attribute storage. Each
 * node answers attribute reads from three places: typed slots for annotations (parent, geometry,
 * bounds, indexes), raw attribute records pointing into the page's text, and a full dictionary
 * built on first demand. Once that dictionary exists, all reads and writes of the node go to it.
 * Node handles share ownership of the page. Parsing copies the text into the page, lets pugixml
 * parse it in place, decodes values that need it and builds the nodes in pre-order.
 */
#include "hierarchy/ui_node.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <limits>

#include <pugixml.hpp>

#include "platform/os/file_bytes.h"
#include "platform/values/text.h"

namespace brannic {

// ---------------------------------------------------------------- AttrValue

Value AttrValue::toValue() const {
  // A value taken from the dictionary is returned as stored. Otherwise the view is turned into a
  // value: a node becomes a weak reference, and anything else that is not text or an integer
  // becomes an empty value.
  if (value) return *value;
  switch (kind) {
    case Kind::Text: return Value(std::string(text));
    case Kind::Int: return Value(number);
    case Kind::Node: return Value(ObjectRef::weak(node->self()));
    default: return Value();
  }
}

// ---------------------------------------------------------------- UiNode

UiNode::UiNode(UiPage* page, std::size_t index, std::string_view tag) : page_(page), index_(index), tag_(tag) {}

int UiNode::slotOf(std::string_view key) {
  // Dispatches on the key's length first, so that at most two string comparisons run. A result of
  // -1 means the name has no slot.
  switch (key.size()) {
    case 1:
      switch (key[0]) {
        case 'x': return kX;
        case 'y': return kY;
        case 'w': return kW;
        case 'h': return kH;
        default: return -1;
      }
    case 6:
      if (key == "parent") return kParent;
      if (key == "bounds") return kBounds;
      return -1;
    case 7:
      return key == "idIndex" ? kIdIndex : -1;
    case 9:
      return key == "textIndex" ? kTextIndex : -1;
    case 10:
      return key == "classIndex" ? kClassIndex : -1;
    case 17:
      return key == "content-descIndex" ? kDescIndex : -1;
    default:
      return -1;
  }
}

// Gives the index into known_ for the attributes whose place the parser records, or -1 for any
// other name.
int UiNode::knownOf(std::string_view key) {
  switch (key.size()) {
    case 4: return key == "text" ? kKnownText : -1;
    case 5: return key == "class" ? kKnownClass : key == "width" ? kKnownWidth : -1;
    case 6: return key == "bounds" ? kKnownBounds : key == "height" ? kKnownHeight : -1;
    case 11: return key == "resource-id" ? kKnownId : -1;
    case 12: return key == "content-desc" ? kKnownDesc : -1;
    default: return -1;
  }
}

std::string_view UiNode::slotName(int slot) {
  // Indexed by slot number, so the order of these names must follow the slot constants.
  static constexpr std::string_view kNames[kSlotCount] = {
      "parent", "x", "y", "w", "h", "bounds", "classIndex", "idIndex", "content-descIndex", "textIndex"};
  return kNames[slot];
}

AttrValue UiNode::slotValue(int slot) const {
  AttrValue a;
  // The parent slot holds a node pointer and bounds holds a view of text the page keeps; every
  // other slot holds an integer.
  if (slot == kParent) {
    a.kind = AttrValue::Kind::Node;
    a.node = parent_;
  } else if (slot == kBounds) {
    a.kind = AttrValue::Kind::Text;
    a.text = boundsText_;
  } else {
    a.kind = AttrValue::Kind::Int;
    a.number = slots_[slot];
  }
  return a;
}

AttrValue UiNode::rawValue(std::size_t i) const {
  AttrValue a;
  a.kind = AttrValue::Kind::Text;
  // i counts from the node's first raw record in the page's shared array.
  a.text = page_->attrs_[rawBegin_ + i].text();
  return a;
}

AttrValue UiNode::get(std::string_view key) const {
  if (map_) {
    AttrValue found;
    const Value* v = map_->find(key);
    if (!v) return found;
    found.value = v;
    if (v->isStr()) {
      found.kind = AttrValue::Kind::Text;
      found.text = v->asStr();
    } else if (v->isInt()) {
      found.kind = AttrValue::Kind::Int;
      found.number = v->asInt();
    } else if (v->isObject()) {
      auto n = v->asObjectRef().as<UiNode>();
      found.kind = n ? AttrValue::Kind::Node : AttrValue::Kind::Other;
      found.node = n.get();
    } else {
      found.kind = AttrValue::Kind::Other;
    }
    return found;
  }
  // Without a dictionary, a slot that has been set wins. Next comes the recorded place of a known
  // attribute, and last a linear scan of the node's raw records.
  int slot = slotOf(key);
  if (slot >= 0 && (slotsSet_ & (1u << slot))) return slotValue(slot);
  int known = knownOf(key);
  if (known >= 0) {
    // known_ holds the attribute's place among the node's records; kNotThere means no place was
    // recorded.
    if (known_[known] != kNotThere) return rawValue(known_[known]);
    if (rawCount_ < kNotThere) return AttrValue();  // else it may sit beyond the recorded positions
  }
  for (std::uint32_t i = 0; i < rawCount_; ++i)
    if (page_->keys_[page_->attrs_[rawBegin_ + i].key] == key) return rawValue(i);
  return AttrValue();
}

Dict& UiNode::attrib() const {
  // Built from the node's slots and raw attributes as forEachAttr lists them. From then on map_ is
  // the node's only store, so later slot writes also land in it.
  if (!map_) {
    auto made = std::make_unique<Dict>();
    forEachAttr([&made](std::string_view key, const AttrValue& v) { made->set(key, v.toValue()); });
    map_ = std::move(made);
  }
  return *map_;
}

void UiNode::setInt(std::string_view key, std::int64_t v) {
  int slot = slotOf(key);
  // Parent and bounds are not integer slots, so those keys and any name without a slot go to the
  // dictionary, which is built first if needed.
  if (map_ || slot < 0 || slot == kParent || slot == kBounds) {
    attrib().set(key, Value(v));
    return;
  }
  slots_[slot] = v;
  slotsSet_ |= static_cast<std::uint16_t>(1u << slot);
}

void UiNode::setText(std::string_view key, std::string v) {
  if (map_ || key != "bounds") {
    attrib().set(key, Value(std::move(v)));
    return;
  }
  // The text is stored by the page so that the view kept in boundsText_ outlives the argument.
  boundsText_ = page_->keep(std::move(v));
  slotsSet_ |= static_cast<std::uint16_t>(1u << kBounds);
}

void UiNode::setParent(UiNode* parent) {
  // Once the dictionary exists, the parent is stored there as a weak reference, which needs a
  // non-null parent.
  if (map_) {
    map_->set("parent", Value(ObjectRef::weak(parent->self())));
    return;
  }
  parent_ = parent;
  slotsSet_ |= static_cast<std::uint16_t>(1u << kParent);
}

// Equal when every attribute of the node has an equal value in other and other has no extra keys.
// Every attribute is counted, even after a mismatch, so the final size check compares whole
// counts. Integers compare as numbers, nodes by identity.
bool UiNode::attribEquals(const Dict& other) const {
  if (map_) return *map_ == other;
  std::size_t count = 0;
  bool same = true;
  forEachAttr([&](std::string_view key, const AttrValue& v) {
    ++count;
    if (!same) return;
    const Value* w = other.find(key);
    if (!w) {
      same = false;
      return;
    }
    switch (v.kind) {
      case AttrValue::Kind::Text: same = w->isStr() && w->asStr() == v.text; break;
      case AttrValue::Kind::Int: same = w->isNumber() && *w == Value(v.number); break;
      case AttrValue::Kind::Node: same = w->isObject() && w->asObjectRef().raw() == v.node; break;
      default: same = false; break;
    }
  });
  return same && count == other.size();
}

// at() throws std::out_of_range for an index past the last child.
NodeRef UiNode::child(std::size_t i) const { return children_.at(i)->self(); }

NodeList UiNode::childList() const {
  NodeList out;
  out.reserve(children_.size());
  for (UiNode* c : children_) out.push_back(c->self());
  return out;
}

NodeRef UiNode::self() const {
  // An aliasing handle: it shares ownership of the whole page but points at this node. The page
  // must already be owned by a shared_ptr for shared_from_this to work.
  return NodeRef(page_->shared_from_this(), const_cast<UiNode*>(this));
}

UiNode* UiNode::parentRaw() const {
  // Read through get so that a parent stored in the dictionary is found too; a value that is not a
  // node gives null.
  AttrValue p = get("parent");
  return p.kind == AttrValue::Kind::Node ? p.node : nullptr;
}

NodeRef UiNode::parentNode() const {
  UiNode* p = parentRaw();
  return p ? p->self() : nullptr;
}

std::string UiNode::repr() const {
  char addr[32];
  // The node's address makes the text differ between nodes with the same tag.
  std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(this));
  return "<Element " + reprStr(tag_) + " at " + addr + ">";
}

// ---------------------------------------------------------------- UiPage

// The page's copy of its dump text: the reader parses it in place, so
// names and values are views into it, and the reader's own tree is freed
// as soon as the page's nodes are built.
struct UiPage::Source {
  std::string text;
};

UiPage::UiPage() = default;
UiPage::~UiPage() = default;

// Stores a string the page must own, such as a decoded value or a bounds text, and returns a view
// of the stored copy.
std::string_view UiPage::keep(std::string text) {
  texts_.push_back(std::move(text));
  return texts_.back();
}

// ---------------------------------------------------------------- decoding

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads a character reference "&#...;" at raw[pos] (raw[pos] == '&',
// raw[pos+1] == '#'). On success stores the number and the position after
// the ';'. Numbers that overflow are reported as 0x110000 (not a character).
bool readCharRef(std::string_view raw, std::size_t pos, std::uint32_t& value, std::size_t& next) {
  // Digits start right after the "&#"; a lower-case x makes the number hexadecimal.
  std::size_t i = pos + 2;
  bool hex = false;
  if (i < raw.size() && raw[i] == 'x') {
    hex = true;
    ++i;
  }
  std::uint64_t v = 0;
  std::size_t digits = 0;
  for (; i < raw.size(); ++i) {
    char c = raw[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    // Saturating as soon as the value passes 0x10FFFF keeps it from overflowing however many
    // digits follow.
    if (v > 0x10FFFF) v = 0x110000;  // saturate: not a character either way
    ++digits;
  }
  // With no digit, or no closing ';', this is not a reference, and the caller keeps the '&' as
  // literal text.
  if (digits == 0 || i >= raw.size() || raw[i] != ';') return false;
  value = static_cast<std::uint32_t>(v);
  next = i + 1;
  return true;
}

bool isHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string decodeAttributeValue(std::string_view raw) {
  // Values with nothing to decode or normalise are copied as they are.
  if (raw.find_first_of("&\t\n\r") == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    // XML attribute normalisation: a CR LF pair, a lone CR, an LF and a tab each become one space.
    if (c == '\r') {
      out += ' ';
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\n' || c == '\t') {
      out += ' ';
      ++i;
      continue;
    }
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    std::string_view rest = raw.substr(i);
    if (rest.size() >= 2 && rest[1] == '#') {
      std::uint32_t cp;
      std::size_t next;
      if (readCharRef(raw, i, cp, next)) {
        // A high surrogate combines with a directly following low-surrogate reference. For
        // example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (isHighSurrogate(cp)) {
          std::uint32_t low;
          std::size_t after;
          if (next + 1 < raw.size() && raw[next] == '&' && raw[next + 1] == '#' &&
              readCharRef(raw, next, low, after) && isLowSurrogate(low)) {
            appendUtf8(out, static_cast<char32_t>(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)));
            i = after;
            continue;
          }
          // An unpaired high surrogate becomes U+FFFD, and any reference after it is read on its
          // own in the next round.
          appendUtf8(out, kReplacement);
        } else if (isLowSurrogate(cp) || cp == 0 || cp > 0x10FFFF) {
          appendUtf8(out, kReplacement);
        } else {
          appendUtf8(out, static_cast<char32_t>(cp));
        }
        i = next;
        continue;
      }
    } else {
      // Only the five predefined entities are known; any other named reference falls through to
      // the literal '&'.
      static const std::pair<std::string_view, char> kEntities[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool matched = false;
      for (const auto& [name, ch] : kEntities) {
        if (rest.substr(0, name.size()) == name) {
          out += ch;
          i += name.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    // Not a reference we know: keep the "&" as it stands.
    out += '&';
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------- parsing

namespace {

[[noreturn]] void parseFailure(std::string_view text, std::ptrdiff_t offset, const std::string& what) {
  std::size_t line = 1, column = 0;
  std::size_t end = offset < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(offset), text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;  // count code points, not bytes
    }
  }
  throw XmlParseError(what + ": line " + std::to_string(line) + ", column " + std::to_string(column));
}

}  // namespace

NodeRef parseHierarchy(std::string_view text) {
  auto page = std::make_shared<UiPage>();
  page->source_ = std::make_unique<UiPage::Source>();
  std::string& buffer = page->source_->text;
  // The page owns a copy because in-place parsing writes into the buffer, and node names and plain
  // values stay views into it.
  buffer.assign(text.data(), text.size());
  // Minimal parsing: no entity or reference is expanded by the reader (the
  // values are decoded below), comments, processing instructions and the
  // DTD are skipped without being applied. Names and values stay in the
  // page's buffer; the reader's tree lives only while the nodes are built.
  pugi::xml_document doc;
  pugi::xml_parse_result r =
      doc.load_buffer_inplace(buffer.data(), buffer.size(), pugi::parse_minimal, pugi::encoding_utf8);
  if (!r) parseFailure(text, r.offset, r.description());

  pugi::xml_node rootElement;
  // Exactly one top-level element is allowed; a second one is reported at its own offset.
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (rootElement) parseFailure(text, c.offset_debug(), "junk after document element");
    rootElement = c;
  }
  if (!rootElement) parseFailure(text, 0, "no element found");

  // Iterative pre-order walk: (element, parent node in the page).
  std::vector<std::pair<pugi::xml_node, UiNode*>> stack;
  stack.emplace_back(rootElement, nullptr);
  std::vector<pugi::xml_node> kids;
  // Attribute names: each distinct one gets a position in `keys_`. Elements
  // of a dump list their attributes in the same order, so the name the
  // element before had at the same place is tried first.
  std::unordered_map<std::string_view, std::uint32_t> keyIndex;
  std::vector<int> keyKnown;              // UiNode::knownOf of each name
  std::vector<std::uint32_t> keySeen;     // the number (from 1) of the element that last had the name
  std::vector<std::uint32_t> keyAtPlace;  // the names of the element before, in order
  std::uint32_t elementNumber = 0;
  // An estimate of one attribute per 16 bytes of text, used only to limit reallocation.
  page->attrs_.reserve(text.size() / 16);
  while (!stack.empty()) {
    auto [elem, parent] = stack.back();
    stack.pop_back();
    // The parent pointers on the stack and in children_ require that nodes_ does not relocate
    // earlier nodes as it grows.
    page->nodes_.emplace_back(page.get(), page->nodes_.size(), std::string_view(elem.name()));
    UiNode& node = page->nodes_.back();
    if (parent) parent->children_.push_back(&node);
    node.rawBegin_ = static_cast<std::uint32_t>(page->attrs_.size());
    ++elementNumber;
    std::size_t place = 0;
    for (pugi::xml_attribute a = elem.first_attribute(); a; a = a.next_attribute(), ++place) {
      std::string_view name(a.name());
      std::uint32_t key;
      // First tries the name the previous element had at the same place. On a miss, the map
      // supplies or adds the name's index, and that place is updated for the next element.
      if (place < keyAtPlace.size() && page->keys_[keyAtPlace[place]] == name) {
        key = keyAtPlace[place];
      } else {
        auto [it, added] = keyIndex.emplace(name, static_cast<std::uint32_t>(page->keys_.size()));
        if (added) {
          page->keys_.push_back(name);
          keyKnown.push_back(UiNode::knownOf(name));
          keySeen.push_back(0);
        }
        key = it->second;
        if (place < keyAtPlace.size())
          keyAtPlace[place] = key;
        else
          keyAtPlace.push_back(key);
      }
      // keySeen stamps each name with the current element's number, so meeting the stamp again
      // within one element means a duplicate. Numbers start at 1, so the initial 0 never matches.
      if (keySeen[key] == elementNumber) parseFailure(text, elem.offset_debug(), "duplicate attribute");
      keySeen[key] = elementNumber;
      std::string_view raw(a.value());
      bool plain = std::none_of(raw.begin(), raw.end(), [](char c) {
        return c == '&' || c == '\t' || c == '\n' || c == '\r';
      });
      // Plain values stay views into the buffer; the others are decoded into strings the page
      // keeps.
      std::string_view value = plain ? raw : page->keep(decodeAttributeValue(raw));
      if (value.size() > std::numeric_limits<std::uint32_t>::max())
        parseFailure(text, elem.offset_debug(), "attribute value longer than 4 GiB");
      const int known = keyKnown[key];
      // A place at or beyond kNotThere cannot be stored in the byte-sized entry and is left
      // unrecorded, which get covers with its scan.
      if (known >= 0 && place < UiNode::kNotThere) node.known_[known] = static_cast<std::uint8_t>(place);
      page->attrs_.push_back({value.data(), static_cast<std::uint32_t>(value.size()), key});
    }
    node.rawCount_ = static_cast<std::uint32_t>(page->attrs_.size() - node.rawBegin_);
    kids.clear();
    for (pugi::xml_node c = elem.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) kids.push_back(c);
    node.children_.reserve(kids.size());
    // Pushing in reverse keeps the walk in pre-order, so node indexes follow document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, &node);
  }
  // The returned handle keeps the page alive, and with it the buffer and every node, after the
  // local pointer goes away.
  return page->root();
}

NodeRef parseHierarchyFile(const std::string& path) {
  // The whole file is read before parsing.
  const std::string text = readFileBytes(path);
  std::string_view view(text);
  if (startsWith(view, "\xEF\xBB\xBF")) view.remove_prefix(3);  // UTF-8 byte-order mark
  return parseHierarchy(view);
}

}  // namespace brannic
