// What the tests call on plain lines.
//
// The core's script writer and script check take a script as the job
// reads it (ScriptText: its lines and their statement reading). The forms
// below take its lines alone, as the tests build scripts line by line: they
// make that value of the lines (read here, or with the reading the test
// gives) and hand it on under the core's names, so that a test calls either
// form by the same name. readsName reads one line by itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "parsing/python_source.h"
#include "parsing/script_check.h"
#include "parsing/script_text.h"
#include "platform/values/value.h"
#include "repair/writer.h"

namespace devtest {

// The script of `lines` (as the parser keeps them): their statement
// reading, or `source` when given, and the line end "\n".
brannic::ScriptText scriptOfLines(const std::vector<std::string>& lines);
brannic::ScriptText scriptOfLines(const std::vector<std::string>& lines, const brannic::pysource::Source& source);

}  // namespace devtest

namespace brannic {

void checkJobScript(const std::vector<std::string>& fileLines, const List& testCaseList);
void checkJobScript(const std::vector<std::string>& fileLines, const pysource::Source& source,
                    const List& testCaseList);

void checkScriptCapabilities(const std::vector<std::string>& lines, const std::string& appPackage,
                             const std::string& launchActivity);
void checkScriptCapabilities(const std::vector<std::string>& lines, const pysource::Source& source,
                             const std::string& appPackage, const std::string& launchActivity);

std::vector<std::string> carriedHeadLines(const std::vector<std::string>& scriptLines, const List& testCaseList);
CarriedHead carriedHead(const std::vector<std::string>& scriptLines, const pysource::Source& source,
                        const List& testCaseList);

std::optional<ScriptSpan> testCaseSpan(const std::vector<std::string>& scriptLines, std::size_t k,
                                       const List& testCase);
std::optional<ScriptSpan> testCaseSpan(const std::vector<std::string>& scriptLines, const pysource::Source& source,
                                       std::size_t k, const List& testCase);

// The steps rendered here (renderSteps).
std::vector<UnboundRead> unboundReads(const List& testCase, const std::vector<std::string>& scriptLines,
                                      std::size_t k);
std::vector<UnboundRead> unboundReads(const List& testCase, const std::vector<std::string>& scriptLines,
                                      const pysource::Source& source, std::size_t k);

std::string testCaseBlock(const List& testCase, const std::string& endpoint,
                          const std::vector<std::string>& scriptLines, std::size_t k = 0,
                          const BlockNotes& notes = {});

// Whether a line of Python code, read by itself, reads the name `variable`
// (outside string literals and comments, not as an attribute of something
// else, not as the target of a plain assignment): `pysource::readsName`
// of its statements.
bool readsName(const std::string& line, const std::string& variable);

}  // namespace brannic
