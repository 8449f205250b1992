// The shared value model of brannic.
//
// Step records, attribute maps, regions and most results of the system are
// insertion-ordered maps and lists of mixed values that behave like the
// script host's own values:
//   * `Dict` and `List` are handles to shared objects: copying a handle
//     shares the object, so a change made through one holder is seen by every
//     holder. `copy()` makes a new object (a shallow copy).
//   * A `Dict` keeps insertion order; overwriting a key keeps its position.
//   * An absent key, a key holding None and a key holding "" are three
//     different states (`find`/`contains` vs `get`).
//   * Equality is the host's: by content for texts, numbers, maps and lists
//     (1 == 1.0 == True), by identity for opaque objects such as UI elements.
//   * `repr()` prints the host's form: {'key': 1, 'ok': True, 'n': None}.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brannic {

class Value;
class Dict;
class List;

// An opaque object with identity (a UI element, ...). Values refer to it
// and compare it by identity.
class Object {
 public:
  virtual ~Object() = default;
  // How the object prints inside a map or list printed in the host's form.
  virtual std::string repr() const;
};

// A reference to an `Object`, strong (keeps it alive) or weak (does not; used
// for links inside one owner, such as a child's link to its parent, so that
// no ownership cycle arises). A weak reference whose object is gone reads as
// None.
class ObjectRef {
 public:
  ObjectRef() = default;
  static ObjectRef strong(std::shared_ptr<Object> obj);
  static ObjectRef weak(const std::shared_ptr<Object>& obj);

  std::shared_ptr<Object> get() const;
  const Object* raw() const { return raw_; }

  template <typename T>
  std::shared_ptr<T> as() const {
    return std::dynamic_pointer_cast<T>(get());
  }

 private:
  std::shared_ptr<Object> strong_;
  std::weak_ptr<Object> weak_;
  const Object* raw_ = nullptr;
  bool isWeak_ = false;
};

class Dict {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  // A new, empty map object.
  Dict();
  Dict(std::initializer_list<Entry> entries);

  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const;

  // The value stored under `key`; KeyError when the key is absent.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);
  // The value, or None when the key is absent (the host's `d.get(key)`).
  Value get(std::string_view key) const;
  // A pointer to the stored value, or nullptr when the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // `d[key] = value`: a new key goes to the end, an existing one keeps its
  // position.
  void set(std::string_view key, Value value);
  // Reference to the value under `key`, inserting None at the end when the
  // key is absent. Meant for assignment: `d["x"] = 1`.
  Value& operator[](std::string_view key);

  // `del d[key]`; returns whether the key was there.
  bool erase(std::string_view key);
  // `d.pop(key)`: KeyError when absent.
  Value pop(std::string_view key);
  void clear();

  // A new map object with the same entries (the values themselves shared).
  Dict copy() const;
  std::vector<std::string> keys() const;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const std::vector<Entry>& entries() const;

  // Identity (the host's `is`).
  bool is(const Dict& other) const { return impl_ == other.impl_; }
  const void* id() const { return impl_.get(); }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class List {
 public:
  using iterator = std::vector<Value>::iterator;
  using const_iterator = std::vector<Value>::const_iterator;

  // A new, empty list object.
  List();
  List(std::initializer_list<Value> items);
  explicit List(std::vector<Value> items);

  std::size_t size() const;
  bool empty() const;

  // Indexing with the host's rules: a negative index counts from the end;
  // IndexError "list index out of range" outside.
  const Value& at(long long index) const;
  Value& at(long long index);
  // Unchecked access by position.
  const Value& operator[](std::size_t i) const;
  Value& operator[](std::size_t i);

  void append(Value v);
  void insert(long long index, Value v);
  // `l.pop(index)`, default the last; IndexError "pop from empty list" or
  // "pop index out of range".
  Value pop(long long index = -1);
  // `l.remove(v)`: removes the first equal item; ValueError when none.
  void remove(const Value& v);
  void eraseAt(std::size_t i);
  void clear();
  bool contains(const Value& v) const;
  void extend(const List& other);

  List copy() const;
  std::vector<Value>& items();
  const std::vector<Value>& items() const;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  bool is(const List& other) const { return impl_ == other.impl_; }
  const void* id() const { return impl_.get(); }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

struct None {
  bool operator==(const None&) const { return true; }
};

class Value {
 public:
  enum class Type { None, Bool, Int, Float, Str, Dict, List, Object };

  Value() : v_(None{}) {}
  Value(None) : v_(None{}) {}
  Value(std::nullptr_t) : v_(None{}) {}
  Value(bool b) : v_(b) {}
  // Every integer type becomes Int; bool is not an integer here.
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char>,
                             int> = 0>
  Value(T i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Dict d) : v_(std::move(d)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(ObjectRef o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNone() const { return type() == Type::None; }
  bool isBool() const { return type() == Type::Bool; }
  // True for integers only (not for booleans, unlike the host's isinstance).
  bool isInt() const { return type() == Type::Int; }
  bool isFloat() const { return type() == Type::Float; }
  bool isStr() const { return type() == Type::Str; }
  bool isDict() const { return type() == Type::Dict; }
  bool isList() const { return type() == Type::List; }
  bool isObject() const { return type() == Type::Object; }
  // Int, Float or Bool.
  bool isNumber() const { return isInt() || isFloat() || isBool(); }

  // Accessors; TypeError when the value is of another kind.
  bool asBool() const;
  // Int, or Bool as 0/1.
  std::int64_t asInt() const;
  // Float, Int or Bool.
  double asFloat() const;
  const std::string& asStr() const;
  std::string& asStr();
  const Dict& asDict() const;
  const List& asList() const;
  const ObjectRef& asObjectRef() const;
  std::shared_ptr<Object> asObject() const;

  // The host's truth value: None, False, 0, 0.0, "", {} and [] are false.
  bool truthy() const;
  // The host's repr() and str().
  std::string repr() const;
  std::string str() const;
  // The host's type name ("str", "int", "dict", ...), for error texts.
  const char* typeName() const;

  // The host's ==.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  std::variant<None, bool, std::int64_t, double, std::string, Dict, List, ObjectRef> v_;
};

bool operator==(const Dict& a, const Dict& b);
bool operator==(const List& a, const List& b);
inline bool operator!=(const Dict& a, const Dict& b) { return !(a == b); }
inline bool operator!=(const List& a, const List& b) { return !(a == b); }

// The host's repr of a text: single quotes unless the text holds a single
// quote and no double quote; backslash escapes as the host writes them.
std::string reprStr(std::string_view s);
// The host's repr of a real: shortest round-trip digits, "1e-05", "1e+16",
// "0.5", "2.0", "inf", "nan".
std::string reprFloat(double d);

}  // namespace brannic
