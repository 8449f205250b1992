// The repairer as host scripts see it: its constructor, its class constant,
// its run (process 2) and the operations a script may call on it besides.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "bindings/convert.h"
#include "bindings/released.h"
#include "platform/values/errors.h"
#include "repair/repair_v5.h"

namespace py = pybind11;

namespace brannic {

namespace {

// A host datetime as microseconds since the epoch, on the calendar it
// carries: a naive time counts from the naive epoch, an aware one from the
// epoch in UTC. `aware` tells which it was.
std::int64_t epochMicros(py::handle when, bool& aware) {
  py::module_ datetime = py::module_::import("datetime");
  py::object type = datetime.attr("datetime");
  if (!py::isinstance(when, type))
    throw TypeError(std::string("a datetime is required, not ") + py::str(py::type::handle_of(when).attr("__name__")).cast<std::string>());
  aware = !when.attr("utcoffset")().is_none();
  py::object epoch = aware ? type(1970, 1, 1, 0, 0, 0, 0, datetime.attr("timezone").attr("utc"))
                           : type(1970, 1, 1);
  py::object delta = when.attr("__sub__")(epoch);
  const auto days = delta.attr("days").cast<std::int64_t>();
  const auto seconds = delta.attr("seconds").cast<std::int64_t>();
  const auto micros = delta.attr("microseconds").cast<std::int64_t>();
  return (days * 86400 + seconds) * 1000000 + micros;
}

}  // namespace

void bindRepairV5(py::module_& m) {
  py::class_<RepairV5>(m, "RepairV5",
                       "The repairer of process 2: RepairV5(testCaseList, repairScriptPath, sBridge, appName, "
                       "output, desired_caps, enableHeuristic); repair() replays the test cases on the new app "
                       "version, repairs the broken steps and writes the repaired script, the reports and the "
                       "repaired store. RepairV5.candidatesUpperBound (5) is the most candidates tried for one step.")
      .def(py::init([](py::handle testCaseList, host::PathArg repairScriptPath, py::handle sBridge,
                       host::PathArg appName, host::PathArg output, py::handle desired_caps, bool enableHeuristic) {
             // A brannic.List / brannic.Dict is shared with the repairer, a
             // plain list or dict is copied.
             return new RepairV5(host::listFromHost(testCaseList), std::move(repairScriptPath.bytes),
                                 host::dictFromHost(sBridge), std::move(appName.bytes), std::move(output.bytes),
                                 host::dictFromHost(desired_caps), enableHeuristic);
           }),
           "Keeps the recorded and labelled test cases, the path of the repaired script to write, the screen "
           "bridge, the app name, the output root (<output>/<appName> receives the reports) and the new app's "
           "capabilities. A brannic.List / brannic.Dict is shared, a plain list or dict copied.",
           py::arg("testCaseList"), py::arg("repairScriptPath"), py::arg("sBridge"), py::arg("appName"),
           py::arg("output"), py::arg("desired_caps"), py::arg("enableHeuristic"))
      .def(
          "repair",
          [](RepairV5& self) {
            // Process 2 as the entry operation runs it.
            host::runReleased([&] { self.repair(); });
          },
          "Replays every test case on the new app version, repairs the broken steps and writes the repaired "
          "script, the reports and the repaired store; shuts the process's logging down at its end. Returns "
          "None; a device or file error is raised after the script and the store are written.")
      .def_property_readonly_static("candidatesUpperBound",
                                    [](py::object) { return RepairV5::candidatesUpperBound; })
      .def(
          "findPendedPath",
          [](RepairV5& self, py::handle currentState, py::handle globalRepairCandidateState, std::int64_t upperStep) {
            return host::toHost(
                self.findPendedPath(host::fromHost(currentState), host::fromHost(globalRepairCandidateState), upperStep));
          },
          "Returns the recorded steps (a list of step records) that lead from screen state currentState to "
          "globalRepairCandidateState, at most upperStep ahead, or [] when none do.",
          py::arg("currentState"), py::arg("globalRepairCandidateState"), py::arg("upperStep") = 5)
      .def(
          "instrumentGivenTestPath",
          [](RepairV5& self, py::handle pendedPath) {
            // Any sequence of steps is replayed (a generator too); one that
            // cannot be iterated or converted fails the replay like any other
            // error of it: one log line, and a normal return.
            Value path;
            try {
              py::object steps = py::reinterpret_borrow<py::object>(pendedPath);
              if (!py::isinstance<List>(steps)) steps = py::list(steps);
              path = host::fromHost(steps);
            } catch (py::error_already_set& e) {
              // Ctrl-C (KeyboardInterrupt) and SystemExit are no failure of
              // the replay: they reach the script untouched.
              if (!e.matches(PyExc_Exception)) throw;
              self.mainLogger().info("global repair failed.");
              return;
            } catch (const std::exception&) {
              self.mainLogger().info("global repair failed.");
              return;
            }
            host::runReleased([&] { self.instrumentGivenTestPath(path); });
          },
          "Replays the given recorded steps (from findPendedPath) on the repairer's current session. Returns "
          "None; a replay that fails is logged (\"global repair failed.\") and not raised.",
          py::arg("pendedPath"))
      .def_static(
          "getDeltaTime",
          [](py::handle timeBefore, py::handle timeAfter) {
            bool awareBefore = false, awareAfter = false;
            const std::int64_t before = epochMicros(timeBefore, awareBefore);
            const std::int64_t after = epochMicros(timeAfter, awareAfter);
            if (awareBefore != awareAfter) throw TypeError("can't subtract offset-naive and offset-aware datetimes");
            return RepairV5::getDeltaTime(before, after);
          },
          "Returns the seconds from timeBefore to timeAfter (two datetimes), whole days of the difference not "
          "counted. Raises TypeError for a value that is not a datetime, or a naive and an aware one.",
          py::arg("timeBefore"), py::arg("timeAfter"))
      .def_static(
          "writeToFile", [](const host::PathArg& file, const py::bytes& str) {
            RepairV5::writeToFile(file, std::string(str));
          },
          "Writes the UTF-8 text held by the byte string str as the whole content of file. Returns None; "
          "raises OSError when the file cannot be written.",
          py::arg("file"),
          py::arg("str"));
}

}  // namespace brannic
