// The one converter between the host's values and the core's value model.
//
// Every binding of the module passes its arguments in through `fromHost` and
// its results out through `toHost`; no binding builds host objects of its own
// from core values.
//
// Sharing. The core's `Dict` and `List` are shared handles: a step record, an
// element's attribute map or a step list is one object seen by every holder,
// and the core changes them in place (the recorder writes `widget`, `xml`,
// ... into the step records, the labeller writes `sIndex`, the matcher
// annotates attribute maps). A script that hands such a record to an
// operation must see those changes afterwards, so:
//   * `toHost` hands a core map or list out WITHOUT copying: it wraps the same
//     object in the module's own mapping type `brannic.Dict` or sequence type
//     `brannic.List`. They behave like the host's dict and list for reading,
//     writing, iteration, `len`, `in`, `==` and `repr` (and are registered as
//     `collections.abc.MutableMapping` / `MutableSequence`), and a change
//     made on either side is seen on the other. Handing the same core object
//     out twice gives two wrappers of one object (`a == b`, and a change
//     through one shows through the other).
//   * `fromHost` of a `brannic.Dict` / `brannic.List` gives back the very core
//     object it wraps (shared again). A plain host dict, list or tuple is
//     COPIED (recursively) into a new core object: the core never holds a
//     plain host container, so it never takes the interpreter lock to read
//     one while a job runs with the lock released. A script that wants to
//     see the core's changes to a map it built passes `brannic.Dict(d)`
//     (a shared core map made from it) and keeps that.
//   * `toPlain` turns a core value into plain host values (dict, list, ...)
//     recursively, for scripts that want `json.dumps` or a snapshot.
//
// Other kinds: None, True/False, integers (64-bit; a larger host integer is
// an OverflowError), reals and texts (UTF-8) map one to one; bytes are not
// texts (TypeError). Elements (`UiNode`, an `Object` of the core) go out as
// `brannic.Element` objects that keep their page alive and compare and hash
// by identity; an element in a weak link (an attribute map's `parent`) goes
// out as None once its page is gone. A host object of any other kind is a
// TypeError naming its type.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "hierarchy/page_outcome.h"
#include "hierarchy/ui_node.h"
#include "platform/values/value.h"

namespace brannic {
namespace host {

pybind11::object toHost(const Value& v);
Value fromHost(pybind11::handle h);

// A path argument, taken as the host's own file functions take one: a str,
// bytes or any os.PathLike (os.fspath), a str encoded with the file-system
// encoding (os.fsencode, so that a path the module handed out through
// os.fsdecode, bytes that are not UTF-8 as surrogate escapes, names the same
// file again). A path holding a NUL is the host's ValueError "embedded null
// byte", any other kind its TypeError, raised before the operation starts.
struct PathArg {
  std::string bytes;
  operator const std::string&() const { return bytes; }
};
std::string pathFromHost(pybind11::handle h);

// A text parameter taken as a std::string parameter takes it (a str as
// UTF-8, bytes, a bytearray), read where it lies: a str's UTF-8 form (kept
// by the str itself) and a bytes object are not copied, a bytearray, which
// another thread could change while the core reads it, is. Page sources run
// to megabytes.
struct TextArg {
  std::string_view text() const { return copied ? std::string_view(copy) : view; }
  std::string_view view;
  std::string copy;
  bool copied = false;
};
// A path for the host, as its os.fsdecode gives it (bytes that are not
// UTF-8 kept as surrogate escapes).
pybind11::object pathToHost(const std::string& path);

// Shorthands of the same conversion for the core's own containers.
pybind11::object toHost(const Dict& d);
pybind11::object toHost(const List& l);
// Element lists and node-keyed maps of the matcher: a new host list / dict
// (keyed by the elements) each time; the elements themselves are shared.
pybind11::object toHost(const NodeRef& n);
pybind11::list toHost(const NodeList& nodes);
pybind11::dict toHost(const NodePairs& pairs);
pybind11::dict toHost(const NodeCandidates& candidates);
// The 8-tuple of a page comparison straight from its outcome as indexes:
// the same values as the tuple of `XmlProcess::toResult` converted part by
// part (each element one host object, each list of possible partners a new
// list of its own), without making a core reference per entry first.
pybind11::tuple toHost(const ComparisonOutcome& outcome);

// The inverse for arguments of the matcher's operations: TypeError when an
// item is not an element.
NodeRef nodeFromHost(pybind11::handle h);
NodeList nodeListFromHost(pybind11::handle h);
NodePairs nodePairsFromHost(pybind11::handle h);
NodeCandidates nodeCandidatesFromHost(pybind11::handle h);
Dict dictFromHost(pybind11::handle h);
List listFromHost(pybind11::handle h);

// A deep copy into plain host values (dict, list, ...); elements stay
// elements.
pybind11::object toPlain(const Value& v);

// Registers `Dict`, `List` and `Element` in the module. Called once by the
// module before any conversion.
void bindValueTypes(pybind11::module_& m);

// Registers the classes of process 1 (TestCaseParse, XmlProcess,
// RecordScreenAndWidget, ImageLabel); bindings/process1_binding.cpp.
void bindProcess1(pybind11::module_& m);

}  // namespace host
}  // namespace brannic

namespace pybind11 {
namespace detail {

// Long text parameters of the bindings are declared as TextArg.
template <>
struct type_caster<brannic::host::TextArg> {
  PYBIND11_TYPE_CASTER(brannic::host::TextArg, const_name("str"));
  bool load(handle src, bool) {
    if (PyUnicode_Check(src.ptr())) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
      if (!data) {  // not encodable (a lone surrogate): not a text for the core
        PyErr_Clear();
        return false;
      }
      value.view = std::string_view(data, static_cast<std::size_t>(size));
      return true;
    }
    if (PyBytes_Check(src.ptr())) {
      value.view = std::string_view(PyBytes_AS_STRING(src.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(src.ptr())));
      return true;
    }
    if (PyByteArray_Check(src.ptr())) {
      value.copy.assign(PyByteArray_AS_STRING(src.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(src.ptr())));
      value.copied = true;
      return true;
    }
    return false;
  }
};

// Path parameters of the bindings are declared as PathArg.
template <>
struct type_caster<brannic::host::PathArg> {
  PYBIND11_TYPE_CASTER(brannic::host::PathArg, const_name("str | bytes | os.PathLike"));
  bool load(handle src, bool) {
    value.bytes = brannic::host::pathFromHost(src);
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11
