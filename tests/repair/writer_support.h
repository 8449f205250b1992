// Helpers of the script writer's tests: step records filled by hand, a
// repairer on a temporary app folder, files read back, the generated
// script checked by Python's own parser.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/values/value.h"
#include "repair/repair_v5.h"
#include "support/device_servers.h"
#include "support/script_lines.h"
#include "support/service_override.h"

namespace writertest {

using devtest::slurp;

// A locator step as the parser makes it (the keys the writer reads).
brannic::Dict lookupStep(const std::string& handle, const std::string& action, std::int64_t line);
// A wait step.
brannic::Dict waitStep(const std::string& handle, std::int64_t line);
// A step marked as repaired on `target`.
brannic::Dict repairedStep(const std::string& handle, const std::string& action, std::int64_t line,
                           const brannic::Value& target);

// An attribute map with the rule keys given as (key, value) pairs.
brannic::Dict attrs(std::initializer_list<brannic::Dict::Entry> entries);

// The endpoint the writer's tests hand it, and the driver line it makes of it.
extern const char* const kEndpoint;
extern const std::string kDriver;

// The test cases the parser reads from `script`, and the script's lines.
struct Parsed {
  brannic::List testCaseList;
  std::vector<std::string> lines;
};
Parsed parse(const std::string& script);
// Step `i` of test case `k`.
brannic::Dict stepOf(const Parsed& p, std::size_t k, std::size_t i);

// A repairer whose app folder is <tmp>/app.
class RepairerFixture {
 public:
  RepairerFixture();
  ~RepairerFixture();
  brannic::RepairV5& repairer() { return *repairer_; }
  std::string appFolder() const { return dir_.path() + "/app"; }
  std::string file(const std::string& name) const { return appFolder() + "/" + name; }
  std::string mainLog() const { return slurp(file("main.log")); }

 private:
  devtest::ServiceOverride services_;
  devtest::TempDir dir_;
  std::unique_ptr<brannic::RepairV5> repairer_;
};

// Runs python3 on `code` with the argument `arg`; returns (exit code, output).
std::pair<int, std::string> runPython(const std::string& code, const std::string& arg);

// The top-level statements of a Python file, each dumped by ast.dump on one
// line; an exit code other than 0 when the file does not parse.
std::pair<int, std::vector<std::string>> pythonStatements(const std::string& path);

}  // namespace writertest
