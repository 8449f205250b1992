#include "hierarchy/ui_node.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "platform/text.h"

namespace brannic {

// ---------------------------------------------------------------- UiNode

UiNode::UiNode(UiPage* page, std::size_t index, std::string tag)
    : page_(page), index_(index), tag_(std::move(tag)) {}

NodeRef UiNode::child(std::size_t i) const { return children_.at(i)->self(); }

NodeList UiNode::childList() const {
  NodeList out;
  out.reserve(children_.size());
  for (UiNode* c : children_) out.push_back(c->self());
  return out;
}

NodeRef UiNode::self() const {
  return NodeRef(page_->shared_from_this(), const_cast<UiNode*>(this));
}

NodeRef UiNode::parentNode() const {
  const Value* p = attrib_.find("parent");
  if (!p || !p->isObject()) return nullptr;
  return p->asObjectRef().as<UiNode>();
}

std::string UiNode::repr() const {
  char addr[32];
  std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(this));
  return "<Element " + reprStr(tag_) + " at " + addr + ">";
}

// ---------------------------------------------------------------- UiPage

UiNode& UiPage::addNode(std::string tag, UiNode* parent) {
  nodes_.emplace_back(this, nodes_.size(), std::move(tag));
  UiNode& n = nodes_.back();
  if (parent) parent->children_.push_back(&n);
  return n;
}

// ---------------------------------------------------------------- decoding

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads a character reference "&#...;" at raw[pos] (raw[pos] == '&',
// raw[pos+1] == '#'). On success stores the number and the position after
// the ';'. Numbers that overflow are reported as 0x110000 (not a character).
bool readCharRef(std::string_view raw, std::size_t pos, std::uint32_t& value, std::size_t& next) {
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
    if (v > 0x10FFFF) v = 0x110000;  // saturate: not a character either way
    ++digits;
  }
  if (digits == 0 || i >= raw.size() || raw[i] != ';') return false;
  value = static_cast<std::uint32_t>(v);
  next = i + 1;
  return true;
}

bool isHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string decodeAttributeValue(std::string_view raw) {
  if (raw.find_first_of("&\t\n\r") == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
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
        if (isHighSurrogate(cp)) {
          std::uint32_t low;
          std::size_t after;
          if (next + 1 < raw.size() && raw[next] == '&' && raw[next + 1] == '#' &&
              readCharRef(raw, next, low, after) && isLowSurrogate(low)) {
            appendUtf8(out, static_cast<char32_t>(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)));
            i = after;
            continue;
          }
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
  pugi::xml_document doc;
  // Minimal parsing: no entity or reference is expanded by the reader (the
  // values are decoded below), comments, processing instructions and the
  // DTD are skipped without being applied.
  pugi::xml_parse_result r =
      doc.load_buffer(text.data(), text.size(), pugi::parse_minimal, pugi::encoding_utf8);
  if (!r) parseFailure(text, r.offset, r.description());

  pugi::xml_node rootElement;
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (rootElement) parseFailure(text, c.offset_debug(), "junk after document element");
    rootElement = c;
  }
  if (!rootElement) parseFailure(text, 0, "no element found");

  auto page = std::make_shared<UiPage>();
  // Iterative pre-order walk: (element, parent node in the page).
  std::vector<std::pair<pugi::xml_node, UiNode*>> stack;
  stack.emplace_back(rootElement, nullptr);
  std::vector<pugi::xml_node> kids;
  while (!stack.empty()) {
    auto [elem, parent] = stack.back();
    stack.pop_back();
    UiNode& node = page->addNode(elem.name(), parent);
    Dict& attrib = node.attrib();
    for (pugi::xml_attribute a = elem.first_attribute(); a; a = a.next_attribute()) {
      std::size_t before = attrib.size();
      Value& slot = attrib[a.name()];
      if (attrib.size() == before)
        parseFailure(text, elem.offset_debug(), "duplicate attribute");
      slot = Value(decodeAttributeValue(a.value()));
    }
    kids.clear();
    for (pugi::xml_node c = elem.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, &node);
  }
  return page->root();
}

NodeRef parseHierarchyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    throw OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + reprStr(path));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (in.bad()) throw OSError("[Errno 5] Input/output error: " + reprStr(path));
  std::string_view view(text);
  if (startsWith(view, "\xEF\xBB\xBF")) view.remove_prefix(3);  // UTF-8 byte-order mark
  return parseHierarchy(view);
}

}  // namespace brannic
