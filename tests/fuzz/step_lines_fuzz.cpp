// Script lines are user input: every reader of a step line on every line of
// the input (lines as the script reader splits them), whatever its kind.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/python_source.h"
#include "parsing/script_parser.h"
#include "parsing/step_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannic;
  const std::string input = fuzz::text(data, size);
  // The whole input as one line too: long lines are where readers break.
  std::vector<std::string> lines = splitScriptLines(input);
  lines.push_back(input);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A comment appended to the line (another line of the input, so with
    // step words in it) changes no kind, role or action.
    std::string bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
    std::string words = lines[(i + 1) % lines.size()].substr(0, 200);
    for (char& c : words)
      if (c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0') c = ' ';
    const std::string commented = bare + "  # " + words;
    if (bare.find_first_of("\n\r") == std::string::npos && pysource::commentAt(commented) == bare.size() + 2) {
      if (classifyStepLine(commented) != classifyStepLine(bare)) fuzz::invariantBroken("a comment changed a kind");
      const ScriptLineRoles a = scriptLineRoles(bare), b = scriptLineRoles(commented);
      if (a.numberedStep != b.numberedStep || a.tapStep != b.tapStep || a.waitStep != b.waitStep ||
          a.driverCreation != b.driverCreation)
        fuzz::invariantBroken("a comment changed a role");
      if (actionOf(commented) != actionOf(bare)) fuzz::invariantBroken("a comment changed an action");
      if (deviceStepOf(commented, DeviceStepTest::TokenAnywhereLooseKeyCode) !=
          deviceStepOf(bare, DeviceStepTest::TokenAnywhereLooseKeyCode))
        fuzz::invariantBroken("a comment changed a device step");
      if (lookupFormOf(commented) != lookupFormOf(bare)) fuzz::invariantBroken("a comment changed a lookup form");
    }
    (void)isCommentedLine(line);
    (void)classifyStepLine(line);
    fuzz::tolerateSystemErrors([&] {
      if (auto call = readLookup(line)) {
        if (call->locator.empty()) fuzz::invariantBroken("a lookup with an empty locator");
        if (call->plural() && call->indexText.empty()) fuzz::invariantBroken("an empty index");
      }
    });
    fuzz::tolerateSystemErrors([&] { (void)quotedArgument(line, "find_element_by_id"); });
    // Every string literal of the line, decoded as Python decodes it.
    for (std::size_t at = 0; at < line.size(); ++at)
      if (const auto literal = pysource::stringLiteralAt(line, at)) {
        if (literal->end <= at || literal->end > line.size()) fuzz::invariantBroken("a literal outside the line");
        fuzz::tolerateSystemErrors([&] { (void)pysource::decodeString(*literal); });
        at = literal->end - 1;
      }
    (void)pysource::commentAt(line);
    fuzz::tolerateSystemErrors([&] {
      if (readSwipe(line).size() != 5) fuzz::invariantBroken("a swipe without five numbers");
    });
    fuzz::tolerateSystemErrors([&] { (void)readKeyCode(line); });
    fuzz::tolerateSystemErrors([&] { (void)readTypedText(line); });
    fuzz::tolerateSystemErrors([&] {
      const double seconds = readWaitSeconds(line);
      if (!(seconds >= 0 && seconds <= kMaxWaitSeconds))
        fuzz::invariantBroken("a wait outside 0..kMaxWaitSeconds");
    });
    fuzz::tolerateSystemErrors([&] { (void)readTapPoint(line, 1); });
    // The parsed step keeps its readers' errors: reading it never raises.
    const ParsedStep parsed = parseStep(line);
    if (parsed.kind != classifyStepLine(line)) fuzz::invariantBroken("a parsed step of another kind");
    fuzz::tolerateSystemErrors([&] { (void)parsed.lookup.get(); });
    fuzz::tolerateSystemErrors([&] { (void)parsed.swipe.get(); });
    fuzz::tolerateSystemErrors([&] { (void)parsed.keyCode.get(); });
    fuzz::tolerateSystemErrors([&] { (void)parsed.waitSecondsOfTrimmedLine.get(); });
  }
  return 0;
}
