/*
 * Converts values between the core's Value, Dict, List, Object and node types and host (Python)
 * objects through pybind11, and binds the shared Dict, List, Object and Element classes.
 * Host-to-core conversion walks containers recursively and keeps a memo of host containers already
 * seen, so a self-containing dict or list converts to a self-containing core value. Core-to-host
 * conversion wraps maps and lists as shared bound objects; toPlain instead deep-copies them into
 * plain dicts and lists, with its own memo keyed on core identities. A comparison outcome is
 * turned into a tuple through one OutcomeObjects cache while the host's cycle collector is paused.
 * bindValueTypes must run once per module: it binds the classes, registers them with
 * collections.abc and then replaces the hash slots of Object and Element.
 */
#include "bindings/convert.h"

#include <pybind11/stl.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/values/errors.h"

namespace py = pybind11;

namespace brannic {
namespace host {
namespace {

// Texts cross with "surrogateescape", so that bytes of the core that are not
// UTF-8 survive a round trip through a script instead of failing it.
py::object textToHost(const std::string& s) {
  // On failure the call returns null with the host error set; on success reinterpret_steal takes
  // over the new reference. Example: the non-UTF-8 byte 0xFF becomes the lone surrogate U+DCFF,
  // which textFromHost turns back into 0xFF.
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// Callers check PyUnicode_Check first (keyFromHost, fromHostImpl, the Dict methods), so h is a str
// here; surrogates made by surrogateescape encode back to their original bytes.
std::string textFromHost(py::handle h) {
  PyObject* b = PyUnicode_AsEncodedString(h.ptr(), "utf-8", "surrogateescape");
  if (!b) throw py::error_already_set();
  // Owns the new bytes object so it is released on return, after the std::string has copied its
  // buffer.
  py::object bytes = py::reinterpret_steal<py::object>(b);
  return std::string(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
}

// The message is what + type name + "'", so callers end what with an opening quote: "keys of a map
// must be str, not '" with an int gives "keys of a map must be str, not 'int'".
[[noreturn]] void raiseType(const std::string& what, py::handle h) {
  throw TypeError(what + py::str(py::type::handle_of(h).attr("__name__")).cast<std::string>() + "'");
}

std::string keyFromHost(py::handle h) {
  if (!PyUnicode_Check(h.ptr())) raiseType("keys of a map must be str, not '", h);
  return textFromHost(h);
}

// Host containers already converted in one call, so that a container that
// holds itself converts to a core object that holds itself.
using Memo = std::unordered_map<PyObject*, Value>;

// PyBool_Check must come before PyLong_Check: bool is a subclass of int, so True would otherwise
// become the integer 1. Bound core Dict, List and Object values are taken directly instead of
// being walked, and only host dicts, lists and tuples enter the memo.
Value fromHostImpl(py::handle h, Memo& memo) {
  PyObject* p = h.ptr();
  if (p == Py_None) return Value();
  if (PyBool_Check(p)) return Value(p == Py_True);
  if (PyLong_Check(p)) {
    int overflow = 0;
    // Values outside the signed 64-bit range set overflow instead of an error: 2**63 gives
    // overflow 1 and an OverflowError, while -1 returns i == -1 with no error pending and becomes
    // Int -1.
    long long i = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow) {
      PyErr_SetString(PyExc_OverflowError, "int too large for a 64-bit integer");
      throw py::error_already_set();
    }
    // -1 is also a valid result, so only a pending host error tells a failed conversion apart.
    if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
    return Value(static_cast<std::int64_t>(i));
  }
  if (PyFloat_Check(p)) return Value(PyFloat_AS_DOUBLE(p));
  if (PyUnicode_Check(p)) return Value(textFromHost(h));
  if (py::isinstance<Dict>(h)) return Value(h.cast<Dict&>());
  if (py::isinstance<List>(h)) return Value(h.cast<List&>());
  if (py::isinstance<Object>(h)) return Value(ObjectRef::strong(h.cast<std::shared_ptr<Object>>()));
  // Reached only for values that are not scalars or bound core types, so the memo holds host
  // containers alone.
  if (auto it = memo.find(p); it != memo.end()) return it->second;
  if (PyDict_Check(p)) {
    Dict d;
    // The entry is made before the map is filled, so a reference back to this host dict met inside
    // the loop returns this same map instead of recursing without end.
    memo.emplace(p, Value(d));
    for (auto item : py::reinterpret_borrow<py::dict>(h)) d.set(keyFromHost(item.first), fromHostImpl(item.second, memo));
    return Value(d);
  }
  // Tuples become core lists, so the distinction is lost on the way back; sets, bytes and other
  // types fall through to the TypeError below.
  if (PyList_Check(p) || PyTuple_Check(p)) {
    List l;
    memo.emplace(p, Value(l));
    for (auto item : h) l.append(fromHostImpl(item, memo));
    return Value(l);
  }
  // For example a set gives "cannot hand a value of type 'set'".
  raiseType("cannot hand a value of type '", h);
}

// Memo entries are keyed on the core map's or list's id and made before filling, so a core
// container met twice becomes one host object, and a cycle becomes a host dict or list that holds
// itself. Every other value goes through toHost, so an Object stays a bound wrapper.
py::object toPlainImpl(const Value& v, std::unordered_map<const void*, py::object>& memo) {
  switch (v.type()) {
    case Value::Type::Dict: {
      const Dict& d = v.asDict();
      if (auto it = memo.find(d.id()); it != memo.end()) return it->second;
      py::dict out;
      memo.emplace(d.id(), out);
      for (const auto& [k, x] : d) out[textToHost(k)] = toPlainImpl(x, memo);
      return std::move(out);
    }
    case Value::Type::List: {
      const List& l = v.asList();
      if (auto it = memo.find(l.id()); it != memo.end()) return it->second;
      py::list out;
      memo.emplace(l.id(), out);
      for (const Value& x : l) out.append(toPlainImpl(x, memo));
      return std::move(out);
    }
    default:
      return toHost(v);
  }
}

// Comparison with anything the converter accepts; NotImplemented for the
// rest, so that the host falls back to identity.
template <typename T>
py::object equalTo(const T& self, py::handle other) {
  // Only the core TypeError of an unsupported type maps to NotImplemented; other errors raised by
  // the conversion propagate to the caller.
  Value o;
  try {
    o = fromHost(other);
  } catch (const TypeError&) {
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  }
  return py::bool_(Value(self) == o);
}

template <typename T>
py::object notEqualTo(const T& self, py::handle other) {
  py::object r = equalTo(self, other);
  // NotImplemented is passed through untouched so that the host can still try the reflected
  // comparison; any other result is negated.
  return r.is(py::handle(Py_NotImplemented)) ? r : py::object(py::bool_(!r.cast<bool>()));
}

py::list keysToHost(const Dict& d) {
  py::list out;
  for (const auto& e : d) out.append(textToHost(e.first));
  return out;
}

// The host's own error for a missing key: its argument is the key object
// itself, as the host's dict reports it (not a text of the key's repr).
[[noreturn]] void raiseMissingKey(py::handle k) {
  // Reached only after keyFromHost has accepted k, so the KeyError's argument is the caller's str
  // object.
  PyErr_SetObject(PyExc_KeyError, k.ptr());
  throw py::error_already_set();
}

// `Object.__hash__` (the address of the core object) as a hash slot.
Py_hash_t objectHash(PyObject* self) {
  // A C hash slot must not let a C++ exception out, so host errors are restored and other
  // exceptions become TypeError, each signalled by -1. -1 is reserved for errors, so a genuine
  // hash of -1 is returned as -2.
  try {
    const Object* o = py::handle(self).cast<const Object*>();
    const auto h = static_cast<Py_hash_t>(std::hash<const void*>()(o));
    return h == -1 ? -2 : h;
  } catch (py::error_already_set& e) {
    e.restore();
    return -1;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
    return -1;
  }
}

// Negative indexes count from the end: with three items, -1 gives 2, while -4 (becoming -1) and 3
// both raise IndexError.
long long listIndex(const List& l, long long i) {
  long long n = static_cast<long long>(l.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw py::index_error("list index out of range");
  return i;
}

}  // namespace

// Maps and lists are wrapped as bound shared objects, not copied; a null Object becomes None, and
// the final return covers any type value the switch does not list.
py::object toHost(const Value& v) {
  switch (v.type()) {
    case Value::Type::None: return py::none();
    case Value::Type::Bool: return py::bool_(v.asBool());
    case Value::Type::Int: return py::int_(static_cast<long long>(v.asInt()));
    case Value::Type::Float: return py::float_(v.asFloat());
    case Value::Type::Str: return textToHost(v.asStr());
    case Value::Type::Dict: return toHost(v.asDict());
    case Value::Type::List: return toHost(v.asList());
    case Value::Type::Object: {
      std::shared_ptr<Object> o = v.asObject();
      if (!o) return py::none();
      return py::cast(o);
    }
  }
  return py::none();
}

Value fromHost(py::handle h) {
  // A fresh memo for each call, so container identity is kept only within one conversion.
  Memo memo;
  return fromHostImpl(h, memo);
}

std::string pathFromHost(py::handle h) {
  // The host's own converter of its file functions: os.fspath, then the
  // file-system encoding; it refuses a NUL with "embedded null byte".
  PyObject* b = nullptr;
  // On success b holds a new bytes reference; on failure the host error is already set.
  if (!PyUnicode_FSConverter(h.ptr(), &b)) throw py::error_already_set();
  py::object bytes = py::reinterpret_steal<py::object>(b);
  return std::string(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
}

py::object pathToHost(const std::string& path) {
  // Decodes with the host's file-system encoding and error handler, the reverse of pathFromHost.
  PyObject* t = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (t == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(t);
}

py::object toHost(const Dict& d) { return py::cast(d); }
py::object toHost(const List& l) { return py::cast(l); }

py::object toHost(const NodeRef& n) {
  if (!n) return py::none();
  return py::cast(n);
}

py::list toHost(const NodeList& nodes) {
  py::list out;
  for (const NodeRef& n : nodes) out.append(toHost(n));
  return out;
}

py::dict toHost(const NodePairs& pairs) {
  py::dict out;
  for (const auto& [k, v] : pairs) out[toHost(k)] = toHost(v);
  return out;
}

py::dict toHost(const NodeCandidates& candidates) {
  py::dict out;
  for (const auto& [k, v] : candidates) out[toHost(k)] = toHost(v.nodes());
  return out;
}

namespace {

// The host objects of the elements of one comparison, each made once: a
// page's possible container partners can run to hundreds of thousands of
// entries over a thousand elements.
class OutcomeObjects {
 public:
  // One empty slot per element, filled on first use; the outcome must outlive this object, which
  // keeps only a reference to it.
  explicit OutcomeObjects(const ComparisonOutcome& outcome) : outcome_(outcome), objects_(outcome.elementCount()) {}

  // A new reference.
  py::object element(ElementIndex i) {
    // The reference into the cache means each element index becomes one host object shared by
    // every pair, list and candidate row of the whole tuple.
    py::object& o = objects_[i];
    if (!o) o = toHost(outcome_.element(i));
    return o;
  }

  py::dict pairs(const ComparisonOutcome::Pairs& m) {
    py::dict out;
    for (const auto& [k, v] : m)
      if (PyDict_SetItem(out.ptr(), element(k).ptr(), element(v).ptr()) != 0) throw py::error_already_set();
    return out;
  }

  py::list list(const std::vector<ElementIndex>& l) {
    // PyList_New leaves the slots empty; guard owns the list so it is released if an element
    // conversion throws, and PyList_SET_ITEM steals a reference, hence release().
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(l.size()));
    if (!out) throw py::error_already_set();
    py::list guard = py::reinterpret_steal<py::list>(out);
    for (std::size_t i = 0; i < l.size(); ++i)
      PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), element(l[i]).release().ptr());
    return guard;
  }

  // Rows of a list that are possible partners of each other share one
  // working list: each row after the first gets a copy of the host list made
  // for it (a list of its own all the same), which costs no look-up per
  // element.
  py::dict candidates(const ComparisonOutcome::Candidates& m) {
    py::dict out;
    std::unordered_map<const std::vector<ElementIndex>*, py::list> made;
    for (const auto& [k, v] : m) {
      py::list value;
      // Rows are grouped by the address of their shared vector. Example: three rows pointing to
      // one vector of 200 elements: the first builds its list by 200 look-ups, the other two get
      // slice copies, so changing one row's list leaves the others as they are.
      auto it = made.find(v.get());
      if (it != made.end()) {
        PyObject* copy = PyList_GetSlice(it->second.ptr(), 0, PyList_GET_SIZE(it->second.ptr()));
        if (!copy) throw py::error_already_set();
        value = py::reinterpret_steal<py::list>(copy);
      } else {
        value = list(*v);
        made.emplace(v.get(), value);
      }
      if (PyDict_SetItem(out.ptr(), element(k).ptr(), value.ptr()) != 0) throw py::error_already_set();
    }
    return out;
  }

 private:
  const ComparisonOutcome& outcome_;
  std::vector<py::object> objects_;
};

}  // namespace

namespace {

// Keeps the host's cycle collector from running while a result is built:
// its lists only hold elements and cannot form cycles, and every thousand
// or so new lists would otherwise start a collection that walks all of
// them again. The collector is as it was afterwards.
class CollectorPause {
 public:
#if PY_VERSION_HEX >= 0x030A0000
  // PyGC_Disable returns the previous state, 1 when the collector was on, so a collector already
  // off, or paused by an enclosing pause, stays off afterwards.
  CollectorPause() : wasOn_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (wasOn_) PyGC_Enable();
  }
#else
  // Before host version 3.10 the same is done through the gc module's functions.
  CollectorPause() : gc_(py::module_::import("gc")), wasOn_(gc_.attr("isenabled")().cast<bool>()) {
    if (wasOn_) gc_.attr("disable")();
  }
  ~CollectorPause() {
    if (wasOn_) gc_.attr("enable")();
  }

 private:
  py::module_ gc_;
#endif
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool wasOn_;
};

}  // namespace

py::tuple toHost(const ComparisonOutcome& o) {
  // Declared first, so it is destroyed last: the collector comes back only after every object of
  // the result exists.
  CollectorPause pause;
  OutcomeObjects objects(o);
  // Tuple order: matched, leaf pairs, container pairs, possible leaves, possible containers,
  // unmatched old, unmatched new, score; all parts share one element cache.
  return py::make_tuple(o.matched(), objects.pairs(o.leafPairs()), objects.pairs(o.containerPairs()),
                        objects.candidates(o.possibleLeaves()), objects.candidates(o.possibleContainers()),
                        objects.list(o.notMatchedOld()), objects.list(o.notMatchedNew()), o.score());
}

NodeRef nodeFromHost(py::handle h) {
  // The type check comes before the cast so that a wrong value gives a TypeError naming its type,
  // such as "expected an Element, not 'str'".
  if (!py::isinstance<UiNode>(h)) raiseType("expected an Element, not '", h);
  return h.cast<NodeRef>();
}

NodeList nodeListFromHost(py::handle h) {
  NodeList out;
  // Accepts any iterable; each item must be an Element.
  for (auto item : h) out.push_back(nodeFromHost(item));
  return out;
}

NodePairs nodePairsFromHost(py::handle h) {
  if (!PyDict_Check(h.ptr())) raiseType("expected a dict of elements, not '", h);
  NodePairs out;
  for (auto item : py::reinterpret_borrow<py::dict>(h)) out.set(nodeFromHost(item.first), nodeFromHost(item.second));
  return out;
}

NodeCandidates nodeCandidatesFromHost(py::handle h) {
  if (!PyDict_Check(h.ptr())) raiseType("expected a dict of elements, not '", h);
  NodeCandidates out;
  for (auto item : py::reinterpret_borrow<py::dict>(h)) out.set(nodeFromHost(item.first), nodeListFromHost(item.second));
  return out;
}

Dict dictFromHost(py::handle h) {
  // The whole value is converted before its kind is checked, so a list given here is converted and
  // then refused with "expected a dict, not 'list'".
  Value v = fromHost(h);
  if (!v.isDict()) raiseType("expected a dict, not '", h);
  return v.asDict();
}

List listFromHost(py::handle h) {
  Value v = fromHost(h);
  if (!v.isList()) raiseType("expected a list, not '", h);
  return v.asList();
}

py::object toPlain(const Value& v) {
  std::unordered_map<const void*, py::object> memo;
  return toPlainImpl(v, memo);
}

namespace {

void bindDict(py::module_& m) {
  py::class_<Dict>(m, "Dict",
                   "A map of the core (step record, attribute map, ...), shared with the core: changes made on "
                   "either side are seen on the other. Behaves like dict.")
      .def(py::init<>(), "Makes an empty shared map.")
      .def(py::init([](py::handle other) {
             // A bound Dict is copied directly; a plain dict is converted as is; any other mapping
             // or iterable of pairs goes through dict() first, so Dict([("a", 1)]) works.
             if (py::isinstance<Dict>(other)) return other.cast<Dict&>().copy();
             return dictFromHost(PyDict_Check(other.ptr()) ? py::reinterpret_borrow<py::object>(other)
                                                           : py::object(py::dict(py::reinterpret_borrow<py::object>(other))));
           }),
           "Makes a shared map holding a copy of mapping (a dict, a brannic.Dict or anything dict() takes); "
           "nested dicts and lists are copied into shared ones. Keys must be texts (TypeError otherwise).",
           py::arg("mapping"))
      .def("__len__", &Dict::size)
      .def("__bool__", [](const Dict& d) { return !d.empty(); })
      .def("__contains__",
           [](const Dict& d, py::handle k) { return PyUnicode_Check(k.ptr()) && d.contains(textFromHost(k)); })
      .def("__getitem__", [](const Dict& d, py::handle k) {
        // Non-text keys raise TypeError here, while __contains__ and get answer False or the
        // default for them instead.
        std::string key = keyFromHost(k);
        const Value* v = d.find(key);
        if (!v) raiseMissingKey(k);
        return toHost(*v);
      })
      .def("__setitem__", [](Dict& d, py::handle k, py::handle v) { d.set(keyFromHost(k), fromHost(v)); })
      .def("__delitem__", [](Dict& d, py::handle k) {
        if (!d.erase(keyFromHost(k))) raiseMissingKey(k);
      })
      .def("__iter__", [](const Dict& d) { return py::iter(keysToHost(d)); })
      .def("keys", [](const Dict& d) { return keysToHost(d); }, "Returns the keys as a new list, in insertion order.")
      .def("values", [](const Dict& d) {
        py::list out;
        for (const auto& e : d) out.append(toHost(e.second));
        return out;
      }, "Returns the values as a new list, in insertion order (maps and lists among them shared).")
      .def("items", [](const Dict& d) {
        py::list out;
        for (const auto& e : d) out.append(py::make_tuple(textToHost(e.first), toHost(e.second)));
        return out;
      }, "Returns the (key, value) pairs as a new list, in insertion order.")
      .def("get", [](const Dict& d, py::handle k, py::object dflt) -> py::object {
             if (!PyUnicode_Check(k.ptr())) return dflt;
             const Value* v = d.find(textFromHost(k));
             return v ? toHost(*v) : dflt;
           },
           "Returns the value of key, or default when the map has no such key.",
           py::arg("key"), py::arg("default") = py::none())
      .def("pop", [](Dict& d, py::handle k, py::args dflt) -> py::object {
        std::string key = keyFromHost(k);
        // Presence is checked first so that the default is used only for a missing key; arguments
        // after the first default are ignored.
        if (!d.contains(key)) {
          if (dflt.size() > 0) return dflt[0];
          raiseMissingKey(k);
        }
        return toHost(d.pop(key));
      }, "pop(key[, default]): removes key and returns its value; returns default when the key is missing, "
         "or raises KeyError when no default is given.")
      .def("setdefault", [](Dict& d, py::handle k, py::object dflt) {
             std::string key = keyFromHost(k);
             if (const Value* v = d.find(key)) return toHost(*v);
             // Set and then read back, so the value returned is the converted one stored in the
             // map: a plain dict default comes back as the shared Dict.
             d.set(key, fromHost(dflt));
             return toHost(*d.find(key));
           },
           "Returns the value of key; when missing, sets it to default first.",
           py::arg("key"), py::arg("default") = py::none())
      .def("update", [](Dict& d, py::handle other) {
        // Anything other than a bound Dict must convert to a dict; another mapping type fails with
        // a TypeError.
        Dict src = py::isinstance<Dict>(other) ? other.cast<Dict&>() : dictFromHost(other);
        for (const auto& [k, v] : src.entries()) d.set(k, v);
      }, "Sets every entry of other (a mapping) in this map; an existing key keeps its place.")
      .def("clear", &Dict::clear, "Removes every entry.")
      .def("copy", &Dict::copy, "A new shared map with the same entries (a shallow copy).")
      .def("to_plain", [](const Dict& d) { return toPlain(Value(d)); }, "A deep copy as plain dicts and lists.")
      .def("__eq__", [](const Dict& d, py::handle o) { return equalTo(d, o); })
      .def("__ne__", [](const Dict& d, py::handle o) { return notEqualTo(d, o); })
      .def("__repr__", [](const Dict& d) { return textToHost(Value(d).repr()); })
      .attr("__hash__") = py::none();
}

void bindList(py::module_& m) {
  py::class_<List>(m, "List",
                   "A list of the core (a test case's steps, ...), shared with the core: changes made on either "
                   "side are seen on the other. Behaves like list.")
      .def(py::init<>(), "Makes an empty shared list.")
      .def(py::init([](py::handle other) {
             // list() first takes every item from any iterable, generators included, before
             // conversion.
             if (py::isinstance<List>(other)) return other.cast<List&>().copy();
             return listFromHost(py::list(py::reinterpret_borrow<py::object>(other)));
           }),
           "Makes a shared list holding a copy of the items of iterable; nested dicts and lists are copied into "
           "shared ones.",
           py::arg("iterable"))
      .def("__len__", &List::size)
      .def("__bool__", [](const List& l) { return !l.empty(); })
      .def("__getitem__", [](const List& l, long long i) { return toHost(l[static_cast<std::size_t>(listIndex(l, i))]); })
      .def("__getitem__", [](const List& l, py::slice s) {
        std::size_t start = 0, stop = 0, step = 0, len = 0;
        // compute turns the slice into start, step and length; a negative step is held wrapped in
        // size_t and adding it wraps back, so [::-2] over five items visits 4, 2 and 0.
        if (!s.compute(l.size(), &start, &stop, &step, &len)) throw py::error_already_set();
        List out;
        for (std::size_t k = 0; k < len; ++k, start += step) out.append(l[start]);
        return out;
      })
      .def("__setitem__",
           [](List& l, long long i, py::handle v) { l[static_cast<std::size_t>(listIndex(l, i))] = fromHost(v); })
      .def("__delitem__", [](List& l, long long i) { l.eraseAt(static_cast<std::size_t>(listIndex(l, i))); })
      .def("__iter__", [](const List& l) {
        // The values are converted into a host list before iteration starts, so changing the List
        // during a loop does not affect that loop.
        py::list snapshot;
        for (const Value& v : l) snapshot.append(toHost(v));
        return py::iter(snapshot);
      })
      .def("__contains__", [](const List& l, py::handle v) {
        try {
          // A value the converter refuses cannot be in the list, so it answers False instead of
          // raising.
          return l.contains(fromHost(v));
        } catch (const TypeError&) {
          return false;
        }
      })
      .def("append", [](List& l, py::handle v) { l.append(fromHost(v)); }, "Adds an item at the end.")
      .def("extend", [](List& l, py::handle other) {
        l.extend(py::isinstance<List>(other) ? other.cast<List&>()
                                             : listFromHost(py::list(py::reinterpret_borrow<py::object>(other))));
      }, "Adds the items of an iterable at the end.")
      .def("insert", [](List& l, long long i, py::handle v) { l.insert(i, fromHost(v)); },
           "insert(index, item): puts item before position index, as list.insert does.")
      .def("pop", [](List& l, long long i) { return toHost(l.pop(i)); },
           "Removes and returns the item at index (the last by default). Raises IndexError for an empty list or "
           "an index out of range.",
           py::arg("index") = -1)
      .def("remove", [](List& l, py::handle v) { l.remove(fromHost(v)); },
           "Removes the first item equal to the given one. Raises ValueError when there is none.")
      .def("index", [](const List& l, py::handle v) {
        // The value is converted once and then compared as a core value with each item in turn.
        Value x = fromHost(v);
        for (std::size_t i = 0; i < l.size(); ++i)
          if (l[i] == x) return i;
        throw py::value_error(py::repr(v).cast<std::string>() + " is not in list");
      }, "Returns the position of the first item equal to the given one. Raises ValueError when there is none.")
      .def("count", [](const List& l, py::handle v) {
        Value x = fromHost(v);
        std::size_t n = 0;
        for (const Value& y : l) n += (y == x);
        return n;
      }, "Returns how many items equal the given one.")
      .def("clear", &List::clear, "Removes every item.")
      .def("copy", &List::copy, "A new shared list with the same items (a shallow copy).")
      .def("to_plain", [](const List& l) { return toPlain(Value(l)); }, "A deep copy as plain dicts and lists.")
      .def("__eq__", [](const List& l, py::handle o) { return equalTo(l, o); })
      .def("__ne__", [](const List& l, py::handle o) { return notEqualTo(l, o); })
      .def("__repr__", [](const List& l) { return textToHost(Value(l).repr()); })
      .attr("__hash__") = py::none();
}

void bindObject(py::module_& m) {
  py::class_<Object, std::shared_ptr<Object>>(m, "Object", "An opaque object of the core, compared by identity.")
      .def("__repr__", [](const Object& o) { return o.repr(); })
      .def("__eq__", [](const Object& a, py::handle b) {
        // Identity of the core object, not equality of contents.
        return py::isinstance<Object>(b) && &a == b.cast<Object*>();
      })
      .def("__hash__", [](const Object& o) { return std::hash<const void*>()(&o); });
}

void bindElement(py::module_& m) {
  py::class_<UiNode, Object, std::shared_ptr<UiNode>>(
      m, "Element",
      "One element of a parsed hierarchy dump. Keeps its page alive; `attrib` is the live attribute map "
      "(annotations included); children by index, len() and iteration, like an ElementTree element.")
      .def_property_readonly("tag", [](const UiNode& n) { return textToHost(std::string(n.tag())); },
                             "The element's tag (\"node\" for a widget of a dump).")
      .def_property_readonly("attrib", [](const UiNode& n) { return toHost(n.attrib()); },
                             "The element's live attribute map (a brannic.Dict), annotations included.")
      .def("get", [](const UiNode& n, const std::string& key, py::object dflt) -> py::object {
             AttrValue a = n.get(key);
             return a.present() ? toHost(a.toValue()) : dflt;
           },
           "Returns the attribute key, or default when the element has no such attribute.",
           py::arg("key"), py::arg("default") = py::none())
      .def("__len__", &UiNode::childCount)
      .def("__getitem__", [](const UiNode& n, long long i) {
        long long c = static_cast<long long>(n.childCount());
        // Negative child indexes count from the end, as for lists.
        if (i < 0) i += c;
        if (i < 0 || i >= c) throw py::index_error("child index out of range");
        return n.child(static_cast<std::size_t>(i));
      })
      .def("__iter__", [](const UiNode& n) { return py::iter(toHost(n.childList())); })
      .def("iter", [](const UiNode& n) {
             // Pre-order without recursion: dumps may nest very deep.
             py::list out;
             // Children are pushed in reverse so that the first child is popped next: for a root
             // with children A and B the stack holds B then A, so A and all of A's descendants
             // come out before B.
             std::vector<const UiNode*> stack{&n};
             while (!stack.empty()) {
               const UiNode* x = stack.back();
               stack.pop_back();
               out.append(toHost(x->self()));
               const auto& kids = x->children();
               for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
             }
             return py::iter(out);
           },
           "The element and all of its descendants in document order.");
}

}  // namespace

void bindValueTypes(py::module_& m) {
  bindDict(m);
  bindList(m);
  py::module_ abc = py::module_::import("collections.abc");
  // Registration makes isinstance checks against MutableMapping and MutableSequence succeed; it
  // adds no methods to the classes.
  abc.attr("MutableMapping").attr("register")(m.attr("Dict"));
  abc.attr("MutableSequence").attr("register")(m.attr("List"));
  bindObject(m);
  bindElement(m);

  // The host hashes an element for every dict entry it is the key of (a
  // comparison's result has thousands); through `__hash__` each is a bound
  // method call, so the types' hash slot gives the same value directly.
  for (const char* name : {"Object", "Element"}) {
    // The slot is replaced after the classes are bound; PyType_Modified tells the host that the
    // type changed so that its cached data about the type is refreshed.
    auto* type = reinterpret_cast<PyTypeObject*>(m.attr(name).ptr());
    type->tp_hash = objectHash;
    PyType_Modified(type);
  }
}

}  // namespace host
}  // namespace brannic
