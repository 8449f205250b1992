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
  for (const std::string& line : lines) {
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
