/*
 * Builds the script writer tests' inputs and checks their outputs. parse writes a script into a
 * temporary folder and runs the project's parser on it. The step builders fill in by hand the keys
 * a parsed step carries. The fixture sets up a repairer whose repaired script lives in a temporary
 * app folder. pythonStatements hands a written file to python3's ast module, so a test can compare
 * statement structure rather than text.
 */
#include "writer_support.h"

#include <fstream>
#include <sstream>

#include "platform/os/logging.h"
#include "platform/os/process.h"
#include "parsing/script_parser.h"
#include "platform/values/text.h"
#include "platform/os/text_file.h"

namespace writertest {

const char* const kEndpoint = "http://127.0.0.1:4723/wd/hub";
// Ends in two line feeds: the driver statement, then one blank line.
const std::string kDriver = std::string("driver = webdriver.Remote('") + kEndpoint + "', desired_caps)\n\n";

Parsed parse(const std::string& script) {
  // The folder and the script are removed when parse returns, so any path the parser stored in the
  // steps then points into a folder that no longer exists.
  devtest::TempDir dir;
  brannic::writeTextFile(dir.path() + "/t.py", script);
  brannic::TestCaseParse parser(dir.path() + "/t.py", dir.path(), "app");
  return {parser.getTestCaseList(), parser.fileLines};
}

brannic::Dict stepOf(const Parsed& p, std::size_t k, std::size_t i) {
  // Both indices are cast to the signed type that List::at takes.
  return p.testCaseList.at(static_cast<long long>(k)).asList().at(static_cast<long long>(i)).asDict();
}

using namespace brannic;

Dict lookupStep(const std::string& handle, const std::string& action, std::int64_t line) {
  // A lookup step has sIndex 1 and needRepair true; a wait step below has sIndex -1, needRepair
  // false and an empty action.
  return Dict{{"handle", handle}, {"action", action}, {"widget", Dict()}, {"sIndex", 1},
              {"needRepair", true}, {"line", line}};
}

Dict waitStep(const std::string& handle, std::int64_t line) {
  return Dict{{"handle", handle}, {"action", ""}, {"widget", Dict()}, {"sIndex", -1},
              {"needRepair", false}, {"line", line}};
}

Dict repairedStep(const std::string& handle, const std::string& action, std::int64_t line, const Value& target) {
  Dict step = lookupStep(handle, action, line);
  // targetNode is the only key a repaired step adds to a lookup step.
  step.set("targetNode", target);
  step.set("needRepair", true);
  return step;
}

Dict attrs(std::initializer_list<Dict::Entry> entries) { return Dict(entries); }

RepairerFixture::RepairerFixture() {
  // A fresh native logging registry, so that the handlers of one test's
  // log do not write into the next test's.
  services_.logging(nullptr);
  // Made before the repairer, whose repaired script path lies inside this folder.
  std::filesystem::create_directories(appFolder());
  repairer_ = std::make_unique<RepairV5>(List(), file("repairedScript.py"), Dict(), "app", dir_.path(),
                                         Dict(), true);
}

RepairerFixture::~RepairerFixture() {
  // The repairer is released explicitly so that it goes before the logging facility shuts down,
  // not after the destructor body as members would.
  repairer_.reset();
  logFacility().shutdown();
}

std::pair<int, std::string> runPython(const std::string& code, const std::string& arg) {
  ProcessResult r = runAndWait({"python3", "-c", code, arg});
  return {r.exitCode, r.output};
}

std::pair<int, std::vector<std::string>> pythonStatements(const std::string& path) {
  // Reads the file named by the first argument and prints one ast.dump per top-level statement,
  // with any line feed replaced so that each statement takes exactly one output line.
  const char* code =
      "import ast, sys\n"
      "tree = ast.parse(open(sys.argv[1], encoding='utf-8').read())\n"
      "for node in tree.body:\n"
      "    print(ast.dump(node).replace('\\n', ' '))\n";
  auto [rc, out] = runPython(code, path);
  std::vector<std::string> lines;
  // Empty pieces, such as the one after the final line feed, are dropped.
  for (const std::string& line : pySplit(out, "\n"))
    if (!line.empty()) lines.push_back(line);
  return {rc, lines};
}

}  // namespace writertest
