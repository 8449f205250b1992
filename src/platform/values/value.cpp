/*
 * Implements the dynamic value model. Value holds one of None, bool, a 64-bit int, double, a
 * string, Dict, List or ObjectRef, and its checked accessors raise TypeError on a mismatch. Dict
 * and List keep their storage in an Impl reached through impl_. Dict stores entries in insertion
 * order in a vector and adds a hash index once it holds 24 entries. repr walks nested containers,
 * tracking the ones currently open by id() so that a cycle prints {...} or [...]. Strings and
 * floats are formatted the host's way by reprStr and reprFloat.
 */
#include "platform/values/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "platform/values/errors.h"
#include "platform/values/text.h"

namespace brannic {

// ---------------------------------------------------------------- Object

std::string Object::repr() const {
  char buf[64];
  // The default repr shows only the object's address.
  std::snprintf(buf, sizeof buf, "<object at %p>", static_cast<const void*>(this));
  return buf;
}

ObjectRef ObjectRef::strong(std::shared_ptr<Object> obj) {
  ObjectRef r;
  // raw_ is kept for both kinds of reference; equality of object references compares this pointer.
  r.raw_ = obj.get();
  r.strong_ = std::move(obj);
  return r;
}

ObjectRef ObjectRef::weak(const std::shared_ptr<Object>& obj) {
  ObjectRef r;
  // raw_ stays set after the object dies, so identity comparison still works on a dead weak
  // reference.
  r.raw_ = obj.get();
  r.weak_ = obj;
  r.isWeak_ = true;
  return r;
}

std::shared_ptr<Object> ObjectRef::get() const {
  // A weak reference gives null once the object has been destroyed; a strong one keeps it alive.
  return isWeak_ ? weak_.lock() : strong_;
}

// ---------------------------------------------------------------- Dict

namespace {
// Small maps (attribute maps, step records) are searched linearly; larger
// ones get a hash index.
constexpr std::size_t kIndexThreshold = 24;
}  // namespace

struct Dict::Impl {
  // Insertion order is the iteration and repr order.
  std::vector<Entry> entries;
  // Maps each key to its position in entries. It stays empty while the map has fewer than
  // kIndexThreshold entries.
  std::unordered_map<std::string, std::size_t> index;  // used when large

  // Returns a position in entries, or -1 when the key is absent.
  long long locate(std::string_view key) const {
    if (entries.size() >= kIndexThreshold) {
      auto it = index.find(std::string(key));
      return it == index.end() ? -1 : static_cast<long long>(it->second);
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first == key) return static_cast<long long>(i);
    return -1;
  }

  // Called after an erase because positions after the removed entry shift down by one. Dropping
  // below the threshold leaves the index empty, so lookups go back to the linear search.
  void rebuildIndex() {
    index.clear();
    if (entries.size() < kIndexThreshold) return;
    for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
  }

  // The caller must have checked that the key is absent, as set and operator[] do. At exactly 24
  // entries the full index is built; beyond that only the new entry is added. The returned
  // reference is invalidated by any later growth of entries.
  Value& append(std::string_view key, Value v) {
    entries.emplace_back(std::string(key), std::move(v));
    if (entries.size() == kIndexThreshold)
      rebuildIndex();
    else if (entries.size() > kIndexThreshold)
      index.emplace(entries.back().first, entries.size() - 1);
    return entries.back().second;
  }
};

Dict::Dict() : impl_(std::make_shared<Impl>()) {}

Dict::Dict(std::initializer_list<Entry> entries) : Dict() {
  // A repeated key overwrites the value but keeps the position of its first occurrence.
  for (const auto& e : entries) set(e.first, e.second);
}

std::size_t Dict::size() const { return impl_->entries.size(); }
bool Dict::empty() const { return impl_->entries.empty(); }
bool Dict::contains(std::string_view key) const { return impl_->locate(key) >= 0; }

const Value& Dict::at(std::string_view key) const {
  long long i = impl_->locate(key);
  // The message is the key's repr.
  if (i < 0) throw KeyError(reprStr(key));
  return impl_->entries[static_cast<std::size_t>(i)].second;
}

Value& Dict::at(std::string_view key) {
  long long i = impl_->locate(key);
  if (i < 0) throw KeyError(reprStr(key));
  return impl_->entries[static_cast<std::size_t>(i)].second;
}

Value Dict::get(std::string_view key) const {
  const Value* v = find(key);
  // A missing key gives a None Value rather than an error.
  return v ? *v : Value();
}

const Value* Dict::find(std::string_view key) const {
  long long i = impl_->locate(key);
  return i < 0 ? nullptr : &impl_->entries[static_cast<std::size_t>(i)].second;
}

Value* Dict::find(std::string_view key) {
  long long i = impl_->locate(key);
  return i < 0 ? nullptr : &impl_->entries[static_cast<std::size_t>(i)].second;
}

void Dict::set(std::string_view key, Value value) {
  // An existing key is updated in place and keeps its position in the order.
  if (Value* v = find(key)) {
    *v = std::move(value);
  } else {
    impl_->append(key, std::move(value));
  }
}

Value& Dict::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  // A missing key is inserted with a None value, at the end of the order.
  return impl_->append(key, Value());
}

bool Dict::erase(std::string_view key) {
  long long i = impl_->locate(key);
  if (i < 0) return false;
  // Erasing from the middle shifts the later entries, so the index has to be rebuilt.
  impl_->entries.erase(impl_->entries.begin() + i);
  impl_->rebuildIndex();
  return true;
}

Value Dict::pop(std::string_view key) {
  long long i = impl_->locate(key);
  if (i < 0) throw KeyError(reprStr(key));
  // The value is moved out before its entry is erased.
  Value v = std::move(impl_->entries[static_cast<std::size_t>(i)].second);
  impl_->entries.erase(impl_->entries.begin() + i);
  impl_->rebuildIndex();
  return v;
}

void Dict::clear() {
  impl_->entries.clear();
  impl_->index.clear();
}

Dict Dict::copy() const {
  // The copy gets a new Impl, so a later set or erase on either Dict leaves the other's entries
  // unchanged.
  Dict d;
  d.impl_->entries = impl_->entries;
  d.impl_->rebuildIndex();
  return d;
}

std::vector<std::string> Dict::keys() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const auto& e : impl_->entries) out.push_back(e.first);
  return out;
}

// These are vector iterators, so any insert or erase through the Dict can invalidate them.
Dict::iterator Dict::begin() { return impl_->entries.begin(); }
Dict::iterator Dict::end() { return impl_->entries.end(); }
Dict::const_iterator Dict::begin() const { return impl_->entries.begin(); }
Dict::const_iterator Dict::end() const { return impl_->entries.end(); }
const std::vector<Dict::Entry>& Dict::entries() const { return impl_->entries; }

// ---------------------------------------------------------------- List

struct List::Impl {
  std::vector<Value> items;
};

List::List() : impl_(std::make_shared<Impl>()) {}
List::List(std::initializer_list<Value> items) : List() { impl_->items.assign(items); }
List::List(std::vector<Value> items) : List() { impl_->items = std::move(items); }

std::size_t List::size() const { return impl_->items.size(); }
bool List::empty() const { return impl_->items.empty(); }

namespace {
// A negative index counts from the end. With size 3, -1 becomes 2, and both -4 and 3 raise
// IndexError with `what`.
std::size_t normaliseIndex(long long index, std::size_t size, const char* what) {
  long long n = static_cast<long long>(size);
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw IndexError(what);
  return static_cast<std::size_t>(index);
}
}  // namespace

const Value& List::at(long long index) const {
  return impl_->items[normaliseIndex(index, size(), "list index out of range")];
}
Value& List::at(long long index) {
  return impl_->items[normaliseIndex(index, size(), "list index out of range")];
}
// Unchecked, and takes no negative indexes; use at() for the host's rules.
const Value& List::operator[](std::size_t i) const { return impl_->items[i]; }
Value& List::operator[](std::size_t i) { return impl_->items[i]; }

void List::append(Value v) { impl_->items.push_back(std::move(v)); }

void List::insert(long long index, Value v) {
  long long n = static_cast<long long>(size());
  // Insert clamps like the host instead of raising. With 3 items, -10 inserts at 0 and 10 appends.
  if (index < 0) index = std::max(0LL, index + n);
  if (index > n) index = n;
  impl_->items.insert(impl_->items.begin() + index, std::move(v));
}

Value List::pop(long long index) {
  // Checked first so that an empty list gets its own message instead of "pop index out of range".
  if (empty()) throw IndexError("pop from empty list");
  std::size_t i = normaliseIndex(index, size(), "pop index out of range");
  Value v = std::move(impl_->items[i]);
  impl_->items.erase(impl_->items.begin() + static_cast<long long>(i));
  return v;
}

// Removes only the first element equal under operator==, so 1 matches 1.0.
void List::remove(const Value& v) {
  for (auto it = impl_->items.begin(); it != impl_->items.end(); ++it) {
    if (*it == v) {
      impl_->items.erase(it);
      return;
    }
  }
  throw ValueError("list.remove(x): x not in list");
}

// Unchecked; i must be below size().
void List::eraseAt(std::size_t i) { impl_->items.erase(impl_->items.begin() + static_cast<long long>(i)); }
void List::clear() { impl_->items.clear(); }

bool List::contains(const Value& v) const {
  for (const auto& x : impl_->items)
    if (x == v) return true;
  return false;
}

void List::extend(const List& other) {
  std::vector<Value> tail = other.impl_->items;  // safe when other is this list
  impl_->items.insert(impl_->items.end(), tail.begin(), tail.end());
}

List List::copy() const { return List(impl_->items); }
std::vector<Value>& List::items() { return impl_->items; }
const std::vector<Value>& List::items() const { return impl_->items; }
List::iterator List::begin() { return impl_->items.begin(); }
List::iterator List::end() { return impl_->items.end(); }
List::const_iterator List::begin() const { return impl_->items.begin(); }
List::const_iterator List::end() const { return impl_->items.end(); }

// ---------------------------------------------------------------- Value

namespace {
[[noreturn]] void wrongType(const Value& v, const char* wanted) {
  throw TypeError(std::string("expected ") + wanted + ", got " + v.typeName());
}
}  // namespace

bool Value::asBool() const {
  if (auto p = std::get_if<bool>(&v_)) return *p;
  // wrongType never returns, so no return follows it.
  wrongType(*this, "bool");
}

std::int64_t Value::asInt() const {
  if (auto p = std::get_if<std::int64_t>(&v_)) return *p;
  // bool is accepted as an int: True is 1 and False is 0.
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
  wrongType(*this, "int");
}

double Value::asFloat() const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  // Ints and bools widen to double; a string never converts.
  if (auto p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
  wrongType(*this, "float");
}

const std::string& Value::asStr() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  wrongType(*this, "str");
}

std::string& Value::asStr() {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  wrongType(*this, "str");
}

const Dict& Value::asDict() const {
  if (auto p = std::get_if<Dict>(&v_)) return *p;
  wrongType(*this, "dict");
}

const List& Value::asList() const {
  if (auto p = std::get_if<List>(&v_)) return *p;
  wrongType(*this, "list");
}

const ObjectRef& Value::asObjectRef() const {
  if (auto p = std::get_if<ObjectRef>(&v_)) return *p;
  wrongType(*this, "object");
}

// Can be null when the reference is weak and the object is gone.
std::shared_ptr<Object> Value::asObject() const { return asObjectRef().get(); }

bool Value::truthy() const {
  switch (type()) {
    case Type::None: return false;
    case Type::Bool: return std::get<bool>(v_);
    case Type::Int: return std::get<std::int64_t>(v_) != 0;
    case Type::Float: return std::get<double>(v_) != 0.0;
    case Type::Str: return !std::get<std::string>(v_).empty();
    case Type::Dict: return !std::get<Dict>(v_).empty();
    case Type::List: return !std::get<List>(v_).empty();
    // An object reference is true only while it still resolves.
    case Type::Object: return std::get<ObjectRef>(v_).get() != nullptr;
  }
  // Reached only if type() returns a value outside the listed cases.
  return false;
}

const char* Value::typeName() const {
  switch (type()) {
    case Type::None: return "NoneType";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Float: return "float";
    case Type::Str: return "str";
    case Type::Dict: return "dict";
    case Type::List: return "list";
    case Type::Object: return "object";
  }
  return "object";
}

namespace {

void reprInto(const Value& v, std::string& out, std::unordered_set<const void*>& open);

void reprDict(const Dict& d, std::string& out, std::unordered_set<const void*>& open) {
  // id() marks a container currently being printed. Meeting it again while it is still open means
  // a cycle. It is removed on exit, so the same container appearing twice side by side prints in
  // full both times.
  if (!open.insert(d.id()).second) {
    out += "{...}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [k, v] : d) {
    if (!first) out += ", ";
    first = false;
    out += reprStr(k);
    out += ": ";
    reprInto(v, out, open);
  }
  out += '}';
  open.erase(d.id());
}

void reprList(const List& l, std::string& out, std::unordered_set<const void*>& open) {
  if (!open.insert(l.id()).second) {
    out += "[...]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& v : l) {
    if (!first) out += ", ";
    first = false;
    reprInto(v, out, open);
  }
  out += ']';
  open.erase(l.id());
}

void reprInto(const Value& v, std::string& out, std::unordered_set<const void*>& open) {
  switch (v.type()) {
    case Value::Type::None: out += "None"; break;
    case Value::Type::Bool: out += v.asBool() ? "True" : "False"; break;
    case Value::Type::Int: out += std::to_string(v.asInt()); break;
    case Value::Type::Float: out += reprFloat(v.asFloat()); break;
    case Value::Type::Str: out += reprStr(v.asStr()); break;
    case Value::Type::Dict: reprDict(v.asDict(), out, open); break;
    case Value::Type::List: reprList(v.asList(), out, open); break;
    case Value::Type::Object: {
      auto obj = v.asObject();
      // A reference whose object is gone prints as None.
      out += obj ? obj->repr() : "None";
      break;
    }
  }
}

}  // namespace

std::string Value::repr() const {
  std::string out;
  std::unordered_set<const void*> open;
  reprInto(*this, out, open);
  return out;
}

std::string Value::str() const {
  // Strings are returned without quotes; every other value uses repr.
  if (isStr()) return asStr();
  return repr();
}

bool operator==(const Value& a, const Value& b) {
  using T = Value::Type;
  if (a.isNumber() && b.isNumber()) {
    // If either side is a float, both compare as doubles; otherwise both go through asInt, which
    // also takes bool.
    if (a.isFloat() || b.isFloat()) return a.asFloat() == b.asFloat();
    return a.asInt() == b.asInt();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::None: return true;
    case T::Str: return a.asStr() == b.asStr();
    case T::Dict: return a.asDict() == b.asDict();
    case T::List: return a.asList() == b.asList();
    // Objects compare by identity, not by content.
    case T::Object: return a.asObjectRef().raw() == b.asObjectRef().raw();
    default: return false;
  }
}

bool operator==(const Dict& a, const Dict& b) {
  // The same storage compares equal at once, without walking the entries.
  if (a.is(b)) return true;
  if (a.size() != b.size()) return false;
  // Order is ignored: each key of a is looked up in b, and the equal sizes rule out extra keys in
  // b.
  for (const auto& [k, v] : a) {
    const Value* w = b.find(k);
    if (!w || !(v == *w)) return false;
  }
  return true;
}

bool operator==(const List& a, const List& b) {
  if (a.is(b)) return true;
  if (a.size() != b.size()) return false;
  // Lists compare position by position, so order matters.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// ---------------------------------------------------------------- repr helpers

namespace {

// Code points the host does not print as they are in a repr (control,
// format, separator, private-use and non-characters); an approximation of
// its Unicode tables that covers every code point a screen text or script
// line plausibly holds.
bool isPrintable(char32_t c) {
  // C0 controls and DEL are never printed as they are.
  if (c < 0x20 || c == 0x7f) return false;
  if (c < 0x7f) return true;
  if (c >= 0x80 && c <= 0xa0) return false;
  if (c == 0xad) return false;
  if (c >= 0x600 && c <= 0x605) return false;
  if (c == 0x61c || c == 0x6dd || c == 0x70f || c == 0x8e2 || c == 0x180e) return false;
  if (c == 0x1680) return false;
  if (c >= 0x2000 && c <= 0x200f) return false;
  if (c >= 0x2028 && c <= 0x202f) return false;
  if (c >= 0x205f && c <= 0x2064) return false;
  if (c >= 0x2066 && c <= 0x206f) return false;
  if (c == 0x3000) return false;
  // One range covers the surrogates and the private-use block that follows them.
  if (c >= 0xd800 && c <= 0xf8ff) return false;  // surrogates, private use
  if (c >= 0xfdd0 && c <= 0xfdef) return false;
  if (c == 0xfeff) return false;
  if (c >= 0xfff9 && c <= 0xfffb) return false;
  // Matches the last two code points of every plane, such as U+FFFE, U+FFFF and U+1FFFE.
  if ((c & 0xfffe) == 0xfffe) return false;
  if (c == 0x110bd || c == 0x110cd) return false;
  if (c >= 0x1bca0 && c <= 0x1bca3) return false;
  if (c >= 0x1d173 && c <= 0x1d17a) return false;
  if (c == 0xe0001 || (c >= 0xe0020 && c <= 0xe007f)) return false;
  // Planes 15 and 16 are treated as private use.
  if (c >= 0xf0000) return false;
  return true;
}

// Writes a backslash, the prefix and exactly `digits` hex digits, high nibble first, so c = 0x7
// with 'x' and 2 gives "\x07".
void appendHex(std::string& out, char prefix, char32_t c, int digits) {
  static const char* hex = "0123456789abcdef";
  out += '\\';
  out += prefix;
  for (int i = digits - 1; i >= 0; --i) out += hex[(c >> (4 * i)) & 0xf];
}

}  // namespace

std::string reprStr(std::string_view s) {
  bool hasSingle = s.find('\'') != std::string_view::npos;
  bool hasDouble = s.find('"') != std::string_view::npos;
  // Double quotes are used only when the text contains ' and no ". So it's prints as "it's", while
  // text with both quotes uses single quotes and escapes the '.
  char quote = (hasSingle && !hasDouble) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (char32_t c : decodeUtf8Lossy(s)) {
    // Only the chosen quote character is escaped; the other prints as it is.
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (isPrintable(c)) {
      appendUtf8(out, c);
    } else if (c <= 0xff) {
      appendHex(out, 'x', c, 2);
    } else if (c <= 0xffff) {
      appendHex(out, 'u', c, 4);
    } else {
      appendHex(out, 'U', c, 8);
    }
  }
  out += quote;
  return out;
}

std::string reprFloat(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to d, in the form
  // d.ddde±XX.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  std::size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int n = static_cast<int>(digits.size());
  std::string out = sign;
  // The form is positional for exponents -4 through 15 and scientific otherwise. 0.0001 (exp -4)
  // gives "0.0001", 123.0 gives digits "123" with decpt 3 and so "123.0", and 1e16 gives "1e+16".
  if (exp >= -4 && exp < 16) {
    int decpt = exp + 1;
    if (decpt <= 0) {
      // A value below 1 gets leading zeros: 0.1 has exp -1, so decpt is 0 and the result is "0."
      // followed by "1".
      out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (decpt >= n) {
      out += digits + std::string(static_cast<std::size_t>(decpt - n), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
             digits.substr(static_cast<std::size_t>(decpt));
    }
  } else {
    out += digits.substr(0, 1);
    // 1.5e-05 gets its fraction here, and its exponent is padded to at least two digits below.
    if (n > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ebuf;
  }
  return out;
}

}  // namespace brannic
