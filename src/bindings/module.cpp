// The extension module: binds the host's facilities (logging, standard
// output) into the core, maps the core's errors to the host's error types,
// runs the load-time set-up and registers the entry operation.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <filesystem>

#include "bindings/convert.h"
#include "entry/job.h"
#include "entry/module_setup.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "hierarchy/ui_node.h"
#include "platform/logging.h"
#include "platform/webdriver/webdriver.h"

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

// A named logger of the host's own logging module.
class HostLogger : public NamedLogger {
 public:
  HostLogger(std::string name, PyObject* logging) : name_(std::move(name)), logging_(logging) {
    logger_ = keep(borrowed(logging_).attr("getLogger")(name_));
  }
  const std::string& name() const override { return name_; }
  void setLevel(int level) override {
    py::gil_scoped_acquire gil;
    borrowed(logger_).attr("setLevel")(level);
  }
  void log(int level, const std::string& message) override {
    py::gil_scoped_acquire gil;
    // No arguments are passed, so the host never treats the message as a
    // format pattern.
    borrowed(logger_).attr("log")(level, message);
  }
  void attachConsoleAndFile(const std::string& path, int consoleLevel, int fileLevel) override {
    py::gil_scoped_acquire gil;
    py::handle logging = borrowed(logging_);
    py::object formatter = logging.attr("Formatter")(kLogFormat, kLogDateFormat);
    py::object console = logging.attr("StreamHandler")();
    console.attr("setFormatter")(formatter);
    console.attr("setLevel")(consoleLevel);
    py::object file = logging.attr("FileHandler")(path, "a");
    file.attr("setFormatter")(formatter);
    file.attr("setLevel")(fileLevel);
    borrowed(logger_).attr("addHandler")(console);
    borrowed(logger_).attr("addHandler")(file);
  }

 private:
  std::string name_;
  PyObject* logging_;
  PyObject* logger_;
};

class HostLogFacility : public LogFacility {
 public:
  HostLogFacility() { logging_ = keep(py::module_::import("logging")); }
  std::shared_ptr<NamedLogger> getLogger(const std::string& name) override {
    py::gil_scoped_acquire gil;
    return std::shared_ptr<NamedLogger>(new HostLogger(name, logging_), [](NamedLogger*) {
      // Leaked on purpose: see keep().
    });
  }
  void shutdown() override {
    py::gil_scoped_acquire gil;
    borrowed(logging_).attr("shutdown")();
  }

 private:
  PyObject* logging_;
};

void installHostFacilities() {
  setLogFacility(std::shared_ptr<LogFacility>(new HostLogFacility(), [](LogFacility*) {}));
  PyObject* sys = keep(py::module_::import("sys"));
  setConsoleSink([sys](const std::string& text) {
    py::gil_scoped_acquire gil;
    py::object out = borrowed(sys).attr("stdout");
    out.attr("write")(text);
    out.attr("flush")();
  });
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
// not always the thread that imports the module.
unsigned long mainThread = 0;
// The exception a signal handler raised, owned (type, value, traceback).
PyObject* pendingType = nullptr;
PyObject* pendingValue = nullptr;
PyObject* pendingTraceback = nullptr;

bool hostWantsToStop() {
  if (PyThread_get_thread_ident() != mainThread) return false;
  // The lock is taken at most every 50 ms, so a transfer that reports its
  // progress often is not slowed down.
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last;
  const Clock::time_point now = Clock::now();
  if (now - last < std::chrono::milliseconds(50)) return false;
  last = now;
  if (!Py_IsInitialized()) return false;
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return false;
  Py_XDECREF(pendingType);
  Py_XDECREF(pendingValue);
  Py_XDECREF(pendingTraceback);
  PyErr_Fetch(&pendingType, &pendingValue, &pendingTraceback);
  return true;
}

// Sets the host's error for an Interrupted that reached the host.
void restoreInterrupt() {
  if (pendingType != nullptr) {
    PyErr_Restore(pendingType, pendingValue, pendingTraceback);
    pendingType = pendingValue = pendingTraceback = nullptr;
  } else {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
  }
}

void installInterruptCheck() {
  mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  setInterruptCheck(hostWantsToStop);
}

// The entry operation: runs with the lock released (see above).
void runJobReleased(const std::string& app_name, const std::string& testcase, const std::string& root_path,
                    const std::string& old_apk, const std::string& new_apk, const std::string& platform_version,
                    const std::string& tool) {
  clearInterrupt();
  py::gil_scoped_release release;
  runJob(app_name, testcase, root_path, old_apk, new_apk, platform_version, tool);
}

void registerErrors(py::module_& m) {
  webDriverException = keep(py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("brannic.WebDriverException",
                                "An error the Appium server answered (its W3C error name and message).",
                                PyExc_RuntimeError, nullptr)));
  m.attr("WebDriverException") = py::handle(webDriverException);
  xmlParseError = keep(py::module_::import("xml.etree.ElementTree").attr("ParseError"));
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const AssertionError& e) {
      PyErr_SetString(PyExc_AssertionError, e.what());
    } catch (const UnicodeDecodeError& e) {
      PyErr_SetString(PyExc_UnicodeError, e.what());
    } catch (const ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const IndexError& e) {
      PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const KeyError& e) {
      PyErr_SetString(PyExc_KeyError, e.what());
    } catch (const OverflowError& e) {
      PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const Interrupted&) {
      restoreInterrupt();
    } catch (const AttributeError& e) {
      PyErr_SetString(PyExc_AttributeError, e.what());
    } catch (const XmlParseError& e) {
      PyErr_SetString(xmlParseError, e.what());
    } catch (const webdriver::WebDriverError& e) {
      PyErr_SetString(webDriverException, e.what());
    } catch (const OSError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const RuntimeError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const std::filesystem::filesystem_error& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const Error& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
}

}  // namespace
}  // namespace brannic

PYBIND11_MODULE(brannic, m) {
  using namespace brannic;
  m.doc() = "Repairs Android GUI test scripts broken by an app update.";
  installHostFacilities();
  registerErrors(m);
  host::bindValueTypes(m);
  installInterruptCheck();
  host::bindProcess1(m);

  bindRepairV5(m);

  ModuleState& state = moduleSetup();
  m.attr("outputPath") = state.outputPath;

  m.def("brannic", &runJobReleased, kEntryDoc, py::arg("app_name"), py::arg("testcase"), py::arg("root_path"),
        py::arg("old_apk"), py::arg("new_apk"), py::arg("platform_version"), py::arg("tool"));
}
