/*
 * Lets tests pass a script as bare lines. scriptOfLines bundles the lines, a statement reading
 * (made by readSource unless the test supplies one) and a ScriptLayout into a ScriptText. Each
 * brannic overload below builds that value and forwards it to the core function of the same name
 * that takes a ScriptText. readsName checks one line on its own.
 */
#include "support/script_lines.h"

namespace devtest {

brannic::ScriptText scriptOfLines(const std::vector<std::string>& lines) {
  // The one-argument form reads the lines itself, then takes the same path as a caller that passes
  // its own source.
  return scriptOfLines(lines, brannic::pysource::readSource(lines));
}

brannic::ScriptText scriptOfLines(const std::vector<std::string>& lines, const brannic::pysource::Source& source) {
  brannic::ScriptText script;
  script.lines = lines;
  script.source = source;
  // The layout is built from the same lines and source that are stored in the script.
  script.layout = brannic::ScriptLayout(lines, source);
  return script;
}

}  // namespace devtest

namespace brannic {

using devtest::scriptOfLines;

void checkJobScript(const std::vector<std::string>& fileLines, const List& testCaseList) {
  // The call resolves to the core overload that takes a ScriptText, not back to this one, because
  // its argument is a ScriptText.
  checkJobScript(scriptOfLines(fileLines), testCaseList);
}

void checkJobScript(const std::vector<std::string>& fileLines, const pysource::Source& source,
                    const List& testCaseList) {
  checkJobScript(scriptOfLines(fileLines, source), testCaseList);
}

void checkScriptCapabilities(const std::vector<std::string>& lines, const std::string& appPackage,
                             const std::string& launchActivity) {
  checkScriptCapabilities(scriptOfLines(lines), appPackage, launchActivity);
}

void checkScriptCapabilities(const std::vector<std::string>& lines, const pysource::Source& source,
                             const std::string& appPackage, const std::string& launchActivity) {
  checkScriptCapabilities(scriptOfLines(lines, source), appPackage, launchActivity);
}

std::vector<std::string> carriedHeadLines(const std::vector<std::string>& scriptLines, const List& testCaseList) {
  return carriedHeadLines(scriptOfLines(scriptLines), testCaseList);
}

CarriedHead carriedHead(const std::vector<std::string>& scriptLines, const pysource::Source& source,
                        const List& testCaseList) {
  return carriedHead(scriptOfLines(scriptLines, source), testCaseList);
}

std::optional<ScriptSpan> testCaseSpan(const std::vector<std::string>& scriptLines, std::size_t k,
                                       const List& testCase) {
  return testCaseSpan(scriptOfLines(scriptLines), k, testCase);
}

std::optional<ScriptSpan> testCaseSpan(const std::vector<std::string>& scriptLines, const pysource::Source& source,
                                       std::size_t k, const List& testCase) {
  return testCaseSpan(scriptOfLines(scriptLines, source), k, testCase);
}

std::vector<UnboundRead> unboundReads(const List& testCase, const std::vector<std::string>& scriptLines,
                                      std::size_t k) {
  // The rendered steps handed on are computed here from the test case with renderSteps, so callers
  // do not supply them.
  return unboundReads(testCase, scriptOfLines(scriptLines), k, renderSteps(testCase));
}

std::vector<UnboundRead> unboundReads(const List& testCase, const std::vector<std::string>& scriptLines,
                                      const pysource::Source& source, std::size_t k) {
  return unboundReads(testCase, scriptOfLines(scriptLines, source), k, renderSteps(testCase));
}

std::string testCaseBlock(const List& testCase, const std::string& endpoint,
                          const std::vector<std::string>& scriptLines, std::size_t k, const BlockNotes& notes) {
  // k and notes arrive with the header's defaults, 0 and an empty BlockNotes, and are forwarded
  // unchanged.
  return testCaseBlock(testCase, endpoint, scriptOfLines(scriptLines), k, notes);
}

bool readsName(const std::string& line, const std::string& variable) {
  // The line is read alone as a whole source, so the surrounding lines of a script play no part.
  const pysource::Source source = pysource::readText(line);
  for (const pysource::Statement& st : source.statements)
    if (pysource::readsName(st, variable)) return true;
  return false;
}

}  // namespace brannic
