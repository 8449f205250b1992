// The extension module: binds the host's facilities (logging, standard
// output) into the core, maps the core's errors to the host's error types,
// runs the load-time set-up and registers the entry operation.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "bindings/convert.h"
#include "bindings/released.h"
#include "entry/host_services.h"
#include "entry/job.h"
#include "entry/module_setup.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "platform/os/clock.h"
#include "platform/os/interrupt.h"
#include "hierarchy/ui_node.h"
#include "platform/os/logging.h"
#include "platform/services/webdriver/webdriver.h"

namespace py = pybind11;

namespace brannic {
void bindRepairV5(py::module_& m);
}  // namespace brannic

namespace brannic {
namespace {

// Python objects kept by process-wide C++ state are never released: their
// holders outlive the interpreter, and releasing them after it has shut down
// would crash the process at exit.
PyObject* keep(py::object o) { return o.release().ptr(); }
py::handle borrowed(PyObject* p) { return py::handle(p); }

// The console and file handler the module attached last to each named
// logger (owned references), kept under the interpreter lock.
struct AttachedPair {
  PyObject* console = nullptr;
  PyObject* file = nullptr;
};
using AttachedPairs = std::map<std::string, AttachedPair>;

// The exception with which the host asked to stop (a signal handler's
// KeyboardInterrupt), one owned object; raised again for the caller when the
// job ends with Interrupted. Touched with the lock held. Its holder is never
// destroyed (see keep()): an exception still kept when the process exits
// must not be released after the interpreter is gone.
std::optional<py::error_already_set>& pendingInterrupt() {
  static auto* pending = new std::optional<py::error_already_set>();
  return *pending;
}

// ---------------------------------------------------------------- calls into the host
//
// The core calls the host for its log lines and console lines, with the
// lock taken for the call. A pending Ctrl-C makes the host run its handler
// inside such a call, so its KeyboardInterrupt comes back here; it is the
// core's stop request (as the signal check below makes it), not an error of
// whatever the core was doing, and is kept for the caller. The same holds
// for any BaseException that is no Exception (SystemExit, ...). Any other
// error of the host (a closed standard output, a logging handler that
// raises) ends the job as HostError, which keeps the host's exception for
// the caller; neither is a std::exception, so no guarded trial or test case
// run takes it as its own failure, and no error text with the host's
// traceback reaches the core.
template <typename F>
void callHost(F&& call) {
  host::LockTaken gil;
  try {
    call();
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) {
      pendingInterrupt().reset();
      pendingInterrupt().emplace(e);
      requestInterrupt();
      throw Interrupted();
    }
    // The type's name is a slot of the type: reading it runs no host code.
    const char* kind = reinterpret_cast<PyTypeObject*>(e.type().ptr())->tp_name;
    const char* dot = std::strrchr(kind, '.');
    throw HostError(dot != nullptr ? dot + 1 : kind, std::current_exception());
  }
}

// A named logger of the host's own logging module.
class HostLogger : public NamedLogger {
 public:
  HostLogger(std::string name, PyObject* logging, AttachedPairs* attached)
      : name_(std::move(name)), logging_(logging), attached_(attached) {
    // Made when the module loads and when a job sets its loggers up, where
    // the host's own error (an ImportError at load) is what the caller
    // should see: not through callHost. The name is the log file's path: a
    // path that is not UTF-8 crosses as the host's os.fsdecode gives it, as
    // the file handler's path does.
    logger_ = keep(borrowed(logging_).attr("getLogger")(host::pathToHost(name_)));
  }
  const std::string& name() const override { return name_; }
  void setLevel(int level) override {
    host::LockTaken gil;
    borrowed(logger_).attr("setLevel")(level);
  }
  void log(int level, const std::string& message) override {
    // No arguments are passed, so the host never treats the message as a
    // format pattern.
    callHost([&] { borrowed(logger_).attr("log")(level, message); });
  }
  // A logger keeps at most one console and one file handler of the module:
  // the pair a later call makes (the next job's repairer on the same
  // main.log) takes the place of the earlier pair, so that every line is
  // written once, to the host's standard error of now and to the file now
  // at `path` (the earlier handle may still be open on a file removed with
  // its output root).
  void attachConsoleAndFile(const std::string& path, int consoleLevel, int fileLevel) override {
    host::LockTaken gil;
    py::handle logging = borrowed(logging_);
    py::object formatter = logging.attr("Formatter")(kLogFormat, kLogDateFormat);
    py::object console = logging.attr("StreamHandler")();
    console.attr("setFormatter")(formatter);
    console.attr("setLevel")(consoleLevel);
    // Opened before anything changes: a file that cannot be opened leaves
    // the logger as it was.
    py::object file = logging.attr("FileHandler")(host::pathToHost(path), "a");
    file.attr("setFormatter")(formatter);
    file.attr("setLevel")(fileLevel);
    py::handle logger = borrowed(logger_);
    AttachedPair& earlier = (*attached_)[name_];
    if (earlier.console != nullptr) {
      py::object oldConsole = py::reinterpret_steal<py::object>(earlier.console);
      py::object oldFile = py::reinterpret_steal<py::object>(earlier.file);
      earlier = AttachedPair{};
      logger.attr("removeHandler")(oldConsole);
      logger.attr("removeHandler")(oldFile);
      oldFile.attr("close")();
    }
    logger.attr("addHandler")(console);
    logger.attr("addHandler")(file);
    earlier = AttachedPair{console.release().ptr(), file.release().ptr()};
  }

 private:
  std::string name_;
  PyObject* logging_;
  PyObject* logger_;
  AttachedPairs* attached_;
};

class HostLogFacility : public LogFacility {
 public:
  HostLogFacility() { logging_ = keep(py::module_::import("logging")); }
  std::shared_ptr<NamedLogger> getLogger(const std::string& name) override {
    host::LockTaken gil;
    return std::shared_ptr<NamedLogger>(new HostLogger(name, logging_, &attached_), [](NamedLogger*) {
      // Leaked on purpose: see keep().
    });
  }
  void shutdown() override {
    callHost([&] { borrowed(logging_).attr("shutdown")(); });
  }

 private:
  PyObject* logging_;
  // Per logger name, the handlers the module attached (never released: see
  // keep()).
  AttachedPairs attached_;
};

// The host's logging and standard output, as the core's log facility and
// console.
void addHostOutput(HostServices& services) {
  services.logging = std::shared_ptr<LogFacility>(new HostLogFacility(), [](LogFacility*) {});
  PyObject* sys = keep(py::module_::import("sys"));
  services.console = [sys](const std::string& text) {
    callHost([&] {
      py::object out = borrowed(sys).attr("stdout");
      out.attr("write")(text);
      out.attr("flush")();
    });
  };
}

// The host's own compiler for a job's test script: a script the host cannot
// compile ends the job with the host's SyntaxError (its file name and
// line), raised as it stands.
void addHostCompiler(HostServices& services) {
  PyObject* builtins = keep(py::module_::import("builtins"));
  services.compileScript = [builtins](const std::string& source, const std::string& path) {
    host::LockTaken gil;
    PyObject* name = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (name == nullptr) throw py::error_already_set();
    py::object filename = py::reinterpret_steal<py::object>(name);
    // The bytes, so that the host reads them as it reads a file (its
    // coding line, a byte-order mark).
    borrowed(builtins).attr("compile")(py::bytes(source), filename, "exec", 0, true);
  };
  // The repaired script, compiled as the host would run it: its complaint
  // as text, so that the job can say which test case's block it is in.
  services.checkWrittenScript = [builtins](const std::string& source,
                                           const std::string& path) -> std::optional<std::string> {
    host::LockTaken gil;
    PyObject* name = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (name == nullptr) throw py::error_already_set();
    py::object filename = py::reinterpret_steal<py::object>(name);
    try {
      borrowed(builtins).attr("compile")(py::bytes(source), filename, "exec", 0, true);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
      return std::string(py::str(e.value()));
    }
    return std::nullopt;
  };
  // The host's grammar of f-strings: a script is read as the interpreter
  // that compiles and runs it reads it.
  const py::object version = py::module_::import("sys").attr("version_info");
  pysource::setHostPythonVersion(version.attr("major").cast<int>(), version.attr("minor").cast<int>());
  // Python's own table of character names, for the \N{...} escapes of a
  // script's literals.
  PyObject* unicodedata = keep(py::module_::import("unicodedata"));
  services.characterNames = [unicodedata](const std::string& name) -> std::optional<char32_t> {
    host::LockTaken gil;
    try {
      const py::str c = borrowed(unicodedata).attr("lookup")(py::str(name));
      const std::string utf8 = c;
      const std::u32string code = decodeUtf8Lossy(utf8);
      if (code.size() != 1) return std::nullopt;
      return code[0];
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_KeyError)) throw;
      return std::nullopt;
    }
  };
}

// The host's type for errors that the Appium server reports.
PyObject* webDriverException = nullptr;
// The XML reader's parse error of the host (xml.etree.ElementTree.ParseError).
PyObject* xmlParseError = nullptr;

// ---------------------------------------------------------------- Ctrl-C
//
// A job runs with the interpreter lock released, so the host's signal
// handlers (Ctrl-C raises KeyboardInterrupt) do not run until it returns.
// The core asks the check below at every wait and device call; it runs the
// pending handlers on the main thread (where the host runs them) and, when
// one raised, keeps its exception and tells the core to stop. The core then
// ends the job with Interrupted, and the translator hands the kept exception
// back to the host.

// The host's main thread (the one that runs its signal handlers), which is
// not always the thread that imports the module. Thread idents are long
// before CPython 3.7 and unsigned long since: the host's own type is kept.
using ThreadIdent = decltype(PyThread_get_thread_ident());
ThreadIdent mainThread = 0;
bool hostWantsToStop() {
  if (PyThread_get_thread_ident() != mainThread) return false;
  // Every call asks the host: a skipped ask could let a stop asked for
  // during a job's last request go unseen until the job is over. The core
  // itself spaces out the asks of a transfer that reports its progress
  // often.
  if (!Py_IsInitialized()) return false;
  host::LockTaken gil;
  if (PyErr_CheckSignals() == 0) return false;
  pendingInterrupt().reset();
  pendingInterrupt().emplace();
  return true;
}

// Sets the host's error for an Interrupted that reached the host.
void restoreInterrupt() {
  std::optional<py::error_already_set>& pending = pendingInterrupt();
  if (!pending) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return;
  }
  py::error_already_set e = *pending;
  pending.reset();
  e.restore();
}

void addHostStop(HostServices& services) {
  mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<ThreadIdent>();
  services.stopRequested = hostWantsToStop;
}

// Every service of the host, installed once.
void installHost() {
  HostServices services;
  addHostOutput(services);
  addHostCompiler(services);
  addHostStop(services);
  installHostServices(std::move(services));
}

// The entry operation: runs with the lock released (see above). Every
// argument that becomes part of a path (the app's folder, the script, the
// output root named after the tool word, the packages) crosses as a path:
// str, bytes or os.PathLike, and a NUL refused before anything is touched.
void runJobReleased(const host::PathArg& app_name, const host::PathArg& testcase, const host::PathArg& root_path,
                    const host::PathArg& old_apk, const host::PathArg& new_apk, const std::string& platform_version,
                    const host::PathArg& tool) {
  host::runReleased([&] { runJob(app_name, testcase, root_path, old_apk, new_apk, platform_version, tool); });
}

// ---------------------------------------------------------------- errors

// A text of the core for the host. The core's texts are UTF-8, but one can
// quote bytes of a file or an answer that are not: those show as U+FFFD
// instead of losing the whole text.
py::object hostText(const std::string& text) {
  PyObject* t = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (t == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(t);
}

void raise(py::handle type, const py::object& instance) { PyErr_SetObject(type.ptr(), instance.ptr()); }

void raiseText(PyObject* type, const std::string& text) { PyErr_SetObject(type, hostText(text).ptr()); }

// OSError(errno, strerror[, filename]): the host picks the subclass for the
// number (FileNotFoundError, PermissionError, ConnectionRefusedError, ...)
// and words the text "[Errno N] strerror: 'filename'".
void raiseOsError(int errnum, const std::string& reason, const std::optional<py::object>& filename) {
  py::object e = filename ? py::reinterpret_borrow<py::object>(PyExc_OSError)(errnum, hostText(reason), *filename)
                          : py::reinterpret_borrow<py::object>(PyExc_OSError)(errnum, hostText(reason));
  raise(py::type::handle_of(e), e);
}

// The host's own error, raised inside a call of the core into the host.
void raiseHostError(const HostError& x) {
  try {
    if (x.hostException()) std::rethrow_exception(x.hostException());
  } catch (const py::error_already_set& e) {
    PyErr_Restore(e.type().inc_ref().ptr(), e.value().inc_ref().ptr(), e.trace().inc_ref().ptr());
    return;
  } catch (...) {
  }
  raiseText(PyExc_RuntimeError, x.kind());
}

void raiseUnicodeDecodeError(const UnicodeDecodeError& e) {
  if (!e.located()) {
    // Only the text is known: the base type of the host's decoding errors.
    raiseText(PyExc_UnicodeError, e.what());
    return;
  }
  PyObject* x = PyUnicodeDecodeError_Create("utf-8", e.object().data(), static_cast<Py_ssize_t>(e.object().size()),
                                            static_cast<Py_ssize_t>(e.start()), static_cast<Py_ssize_t>(e.end()),
                                            e.reason().c_str());
  if (x == nullptr) return;  // the host's own error (no memory) stays set
  PyErr_SetObject(PyExc_UnicodeDecodeError, x);
  Py_DECREF(x);
}

// The host's type for errors that the Appium server reports, and the one
// for a server that took a request and gave no complete answer (both a
// WebDriverException and an OSError).
PyObject* webDriverConnectionError = nullptr;

// Sets the attributes a script reads from a WebDriver error.
void setWebDriverAttributes(py::object& e, const py::object& error, const std::string& message, long status,
                            const std::string& command, const std::string& endpoint) {
  e.attr("error") = error;
  e.attr("message") = hostText(message);
  e.attr("status") = status != 0 ? py::object(py::int_(status)) : py::none();
  e.attr("command") = command.empty() ? py::none() : py::object(hostText(command));
  e.attr("server") = endpoint.empty() ? py::none() : py::object(hostText(endpoint));
}

void raiseWebDriverError(const webdriver::WebDriverError& x) {
  py::object e = py::reinterpret_borrow<py::object>(webDriverException)(hostText(x.what()));
  setWebDriverAttributes(e, hostText(x.error()), x.message(), x.httpStatus(), x.command(), x.endpoint());
  raise(webDriverException, e);
}

void raiseConnectionError(const webdriver::WebDriverConnectionError& x) {
  if (!x.reached()) {
    if (x.errnum() != 0) {
      raiseOsError(x.errnum(), x.reason(), std::nullopt);
    } else {
      raiseText(PyExc_OSError, x.what());
    }
    return;
  }
  py::object e = py::reinterpret_borrow<py::object>(webDriverConnectionError)(hostText(x.what()));
  setWebDriverAttributes(e, py::none(), x.what(), x.httpStatus(), x.command(), x.endpoint());
  raise(webDriverConnectionError, e);
}

void translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const AssertionError& e) {
    raiseText(PyExc_AssertionError, e.what());
  } catch (const UnicodeDecodeError& e) {
    raiseUnicodeDecodeError(e);
  } catch (const ValueError& e) {
    raiseText(PyExc_ValueError, e.what());
  } catch (const TypeError& e) {
    raiseText(PyExc_TypeError, e.what());
  } catch (const IndexError& e) {
    raiseText(PyExc_IndexError, e.what());
  } catch (const KeyError& e) {
    raiseText(PyExc_KeyError, e.what());
  } catch (const OverflowError& e) {
    raiseText(PyExc_OverflowError, e.what());
  } catch (const Interrupted&) {
    restoreInterrupt();
  } catch (const HostError& e) {
    raiseHostError(e);
  } catch (const AttributeError& e) {
    raiseText(PyExc_AttributeError, e.what());
  } catch (const XmlParseError& e) {
    raiseText(xmlParseError, e.what());
  } catch (const webdriver::WebDriverError& e) {
    raiseWebDriverError(e);
  } catch (const webdriver::WebDriverConnectionError& e) {
    raiseConnectionError(e);
  } catch (const OSError& e) {
    if (e.errnum() != 0) {
      std::optional<py::object> filename;
      if (e.filename()) filename = host::pathToHost(*e.filename());
      raiseOsError(e.errnum(), e.reason(), filename);
    } else {
      raiseText(PyExc_OSError, e.what());
    }
  } catch (const RuntimeError& e) {
    raiseText(PyExc_RuntimeError, e.what());
  } catch (const Error& e) {
    raiseText(PyExc_RuntimeError, e.what());
  }
}

void registerErrors(py::module_& m) {
  webDriverException = keep(py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "brannic.WebDriverException",
      "An error the Appium server answered, or an answer of the wrong shape. Attributes: error (the W3C "
      "error name), message (the server's message), status (the HTTP status or None), command (method and "
      "route) and server (the endpoint).",
      PyExc_RuntimeError, nullptr)));
  m.attr("WebDriverException") = py::handle(webDriverException);
  py::tuple bases = py::make_tuple(py::handle(webDriverException), py::handle(PyExc_OSError));
  webDriverConnectionError = keep(py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "brannic.WebDriverConnectionError",
      "The Appium server took a request and gave no complete answer (it broke off, or none came within "
      "BRANNIC_HTTP_TIMEOUT). A WebDriverException (error is None) and an OSError.",
      bases.ptr(), nullptr)));
  m.attr("WebDriverConnectionError") = py::handle(webDriverConnectionError);
  xmlParseError = keep(py::module_::import("xml.etree.ElementTree").attr("ParseError"));
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      translate(p);
    } catch (const py::error_already_set& e) {
      // Building the host's error failed (no memory): that error stands.
      const_cast<py::error_already_set&>(e).restore();
    }
  });
}

}  // namespace
}  // namespace brannic

PYBIND11_MODULE(brannic, m) {
  using namespace brannic;
  m.doc() = "Repairs Android GUI test scripts broken by an app update.";
  installHost();
  registerErrors(m);
  host::bindValueTypes(m);
  host::bindProcess1(m);

  bindRepairV5(m);

  // The waits outside a job keep the sleep scale of the import; a job reads
  // its own when it starts.
  sleepScale();
  ModuleState& state = moduleSetup();
  m.attr("outputPath") = state.outputPath;

  m.def("brannic", &runJobReleased, kEntryDoc, py::arg("app_name"), py::arg("testcase"), py::arg("root_path"),
        py::arg("old_apk"), py::arg("new_apk"), py::arg("platform_version"), py::arg("tool"));
}
