// The repair report of a test case and the lines of its repaired steps.
#include "repair/writer.h"

#include <algorithm>
#include <cmath>

#include "hierarchy/ui_node.h"
#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/python_source.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "parsing/script_text.h"
#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/values/text.h"
#include "repair/candidate.h"
#include "repair/python_literal.h"
#include "repair/transition.h"

namespace brannic {

namespace {

// An entry as text: None as the empty text, other kinds in their text form.
std::string textOf(const Value& v) {
  if (v.isNone()) return "";
  return v.isStr() ? v.asStr() : v.str();
}

std::string textOf(const Dict& d, const char* key) {
  const Value* v = d.find(key);
  return v == nullptr ? std::string() : textOf(*v);
}

// An ordinal as the rules read it: an integer (a boolean counts as 0/1).
std::optional<std::int64_t> ordinalOf(const Value& v) {
  if (v.isInt() || v.isBool()) return v.asInt();
  // Range first: converting a real outside the 64-bit range is undefined.
  if (v.isFloat() && v.asFloat() >= -9223372036854775808.0 && v.asFloat() < 9223372036854775808.0 &&
      v.asFloat() == std::trunc(v.asFloat()))
    return static_cast<std::int64_t>(v.asFloat());
  return std::nullopt;
}

// The locator rule of one attribute: its singular method for ordinal 0,
// else its plural one.
std::optional<LocatorCall> ruleFor(const Dict& target, LocatorAttribute attribute) {
  const LocatorAttributeInfo& row = locatorAttribute(attribute);
  const Value* value = target.find(std::string(row.valueKey));
  const Value* ordinalValue = target.find(std::string(row.ordinalKey));
  if (value == nullptr || ordinalValue == nullptr) return std::nullopt;
  const std::optional<std::int64_t> ordinal = ordinalOf(*ordinalValue);
  if (!ordinal) return std::nullopt;
  const std::string text = value->isStr() ? value->asStr() : value->str();
  if (*ordinal == 0) return LocatorCall{std::string(row.singularMethod), text, std::nullopt};
  return LocatorCall{std::string(row.pluralMethod), text, *ordinal};
}

bool isDeviceOrWait(StepLineKind kind) { return kind == StepLineKind::Wait || isDeviceStep(kind); }

std::string reindented(const std::string& line, const std::string& indent) {
  std::string body = withoutLineEnds(line);
  return indent + body.substr(leadingIndent(body).size());
}

// The lookup line of a target element, assigning to the variable the
// original lookup line assigned to, and keeping its trailing comment. A
// lookup the test wrote without a name (a presence check) is written as
// the call alone: binding a name of the writer's own would rebind one of
// the test's.
std::string lookupLine(const ParsedStep& original, const LocatorCall& call, const std::string& indent) {
  const std::string target = original.variable.empty() ? std::string() : original.variable + " = ";
  return indent + target + "driver." + call.text() + original.comment;
}

// The lines of the transitions performed before the step; false when one
// of them cannot be written as a runnable line.
bool transitionLines(const Dict& step, const std::string& indent, std::vector<std::string>& out,
                     std::string& why) {
  const Value* transitions = step.find(stepkey::transitionSteps);
  if (transitions == nullptr || !transitions->isList()) return true;
  std::size_t position = 0;
  for (const Value& item : transitions->asList()) {
    ++position;
    const std::string which = "transition " + std::to_string(position);
    const std::optional<Transition> transition = Transition::fromRecord(item, which, why);
    if (!transition) return false;
    if (std::holds_alternative<Transition::Back>(transition->move)) {
      out.push_back(indent + backLine());
      continue;
    }
    const Transition::Step& t = std::get<Transition::Step>(transition->move);
    const std::string handle = textOf(t.handle);
    const std::string action = textOf(t.action);
    const std::optional<Dict> target = targetMapOf(t.targetNode);
    if (target) {
      if (const std::optional<LocatorCall> rule = locatorRuleFor(*target)) {
        out.push_back(lookupLine(parseStep(handle), *rule, indent));
        if (isOwnActionLine(handle, action)) out.push_back(reindented(action, indent));
        continue;
      }
      if (isNumericScreenRegion(*target)) {
        std::vector<std::string> lines = coordinateLines(*target, action, indent, parseStep(handle).variable);
        if (!lines.empty()) {
          out.insert(out.end(), lines.begin(), lines.end());
          continue;
        }
      }
    }
    why = which + " (" + handle + ") has no locator and no coordinates";
    return false;
  }
  return true;
}

}  // namespace

std::string LocatorCall::text() const {
  std::string out = method + "(" + pythonStringLiteral(value, '"') + ")";
  if (ordinal) out += "[" + std::to_string(*ordinal) + "]";
  return out;
}

std::optional<Dict> targetMapOf(const Value& targetNode) {
  if (targetNode.isDict()) return targetNode.asDict();
  if (NodeRef node = valueNode(targetNode)) return node->attrib();
  return std::nullopt;
}

std::optional<LocatorCall> locatorRuleFor(const Dict& target) {
  // Nearly every element of a real page has an empty description; an
  // accessibility-id lookup of "" finds some other element.
  const Value* desc = target.find(std::string(locatorAttribute(LocatorAttribute::AccessibilityId).valueKey));
  const bool emptyDesc = desc != nullptr && desc->isStr() && desc->asStr().empty();
  if (!emptyDesc) {
    if (auto r = ruleFor(target, LocatorAttribute::AccessibilityId)) return r;
  }
  if (auto r = ruleFor(target, LocatorAttribute::ResourceId)) return r;
  if (auto r = ruleFor(target, LocatorAttribute::ClassName)) return r;
  return std::nullopt;
}

bool isOwnActionLine(const std::string& handle, const std::string& action) {
  if (action.empty() || action == "\n") return false;
  if (actionLineOf(classifyStepLine(handle)) != ActionLine::Own) return false;
  if (withoutLineEnds(action).empty()) return false;
  return !isStepOrFrameLineAlone(action);
}

std::vector<std::string> coordinateLines(const Dict& region, const std::string& action,
                                         const std::string& indent, const std::string& variable) {
  if (!isNumericScreenRegion(region)) return {};
  // A region no screen can hold (beyond 2^53 pixels, or not finite) gives no
  // tap: its numbers could not be converted, nor its centre computed.
  for (const char* k : {"x", "y", "w", "h"})
    if (!(std::fabs(region.at(k).asFloat()) <= 9007199254740992.0)) return {};
  const auto num = [&](const char* k) { return static_cast<std::int64_t>(region.at(k).asFloat()); };
  const std::int64_t x = num("x"), y = num("y"), w = num("w"), h = num("h");
  // The centre, rounded down as the run computes it.
  const std::int64_t cx = x + w / 2;
  const std::int64_t cy = y + h / 2;
  const std::string point = std::to_string(cx) + ", " + std::to_string(cy);
  const std::string tap = indent + tapLine(cx, cy);
  // The rows of the action interpreter, in its order; a commented action
  // line is no action.
  const StepAction asked = actionOf(action);
  if (asked == StepAction::Click) return {tap};
  // The tap focuses the field: the script's variable takes it, as a
  // rewritten lookup would have bound it.
  std::vector<std::string> field{tap};
  std::string receiver = "driver.switch_to.active_element";
  if (!variable.empty()) {
    field.push_back(indent + variable + " = driver.switch_to.active_element");
    receiver = variable;
  }
  if (asked == StepAction::Clear) {
    field.push_back(indent + receiver + ".clear()");
    return field;
  }
  if (asked == StepAction::SendKeys) {
    const std::string typed = readTypedText(action);
    field.push_back(indent + receiver + ".send_keys(" + pythonStringLiteral(typed, '\'') + ")");
    return field;
  }
  if (asked == StepAction::LongPress) {
    return {indent + "TouchAction(driver).long_press(x=" + std::to_string(cx) + ", y=" + std::to_string(cy) +
            ").wait(10000).perform()"};
  }
  // Nothing to do on the element: the lookup alone located it.
  return {indent + "# found by coordinates at (" + point + "); the step does nothing on it"};
}

StepRendering renderRepairedStep(const Dict& step) {
  StepRendering r;
  const std::string handle = textOf(step, stepkey::handle);
  const std::string action = textOf(step, stepkey::action);
  const std::string indent = leadingIndent(handle);
  const ParsedStep parsed = parseStep(handle);

  std::string why;
  if (!transitionLines(step, indent, r.transitions, why)) {
    r.runnable = false;
    r.whyNotRunnable = why;
  }

  const Value* targetNode = step.find(stepkey::targetNode);
  r.reported = targetNode != nullptr && step.get(stepkey::needRepair).truthy();
  if (r.reported) {
    const std::optional<Dict> target = targetMapOf(*targetNode);
    if (target) r.rule = locatorRuleFor(*target);
    if (r.rule) {
      r.newHandle = lookupLine(parsed, *r.rule, indent);
    } else if (target && isNumericScreenRegion(*target)) {
      try {
        r.coordinates = coordinateLines(*target, action, indent, parsed.variable);
      } catch (const Error& e) {
        r.runnable = false;
        r.whyNotRunnable = std::string("its action line cannot be read: ") + e.what();
      }
      if (!r.coordinates.empty()) r.newHandle = r.coordinates.front();
      // Only a text entry or a clear leaves an element (the focused field)
      // to bind the lookup's variable to; a tap or a long press gives none.
      const StepAction asked = actionOf(action);
      if (!r.coordinates.empty() && !parsed.variable.empty() && asked != StepAction::SendKeys &&
          asked != StepAction::Clear) {
        r.unboundVariable = parsed.variable;
        r.whyUnbound = "acts by coordinates (its widget was found only on the screenshots) and binds no element to " +
                       parsed.variable;
      }
    } else if (!isDeviceOrWait(parsed.kind)) {
      r.runnable = false;
      r.whyNotRunnable = "no locator rule and no coordinates for its target " +
                         (target ? Value(*target).repr() : targetNode->repr());
    }
  }

  if (!r.transitions.empty() || !r.coordinates.empty()) {
    std::vector<std::string> lines = r.transitions;
    if (!r.coordinates.empty()) {
      lines.insert(lines.end(), r.coordinates.begin(), r.coordinates.end());
    } else {
      lines.push_back(r.newHandle ? *r.newHandle : handle);
      if (isOwnActionLine(handle, action)) lines.push_back(withoutLineEnds(action));
    }
    r.scriptLines = std::move(lines);
  }
  return r;
}

bool keepsActionLineInPlace(const Dict& step) {
  if (!step.get(stepkey::needRepair).truthy()) return false;
  const Value* targetNode = step.find(stepkey::targetNode);
  if (targetNode == nullptr) return false;
  const std::optional<Dict> target = targetMapOf(*targetNode);
  if (!target || locatorRuleFor(*target) || !isNumericScreenRegion(*target)) return false;
  return actionOf(textOf(step, stepkey::action)) == StepAction::None;
}

StepRenderings renderSteps(const List& testCase) {
  StepRenderings rendered(testCase.size());
  for (std::size_t i = 0; i < testCase.size(); ++i)
    if (testCase[i].isDict()) rendered[i] = renderRepairedStep(testCase[i].asDict());
  return rendered;
}

std::vector<std::pair<std::size_t, std::string>> stepsWithoutReplacement(const List& testCase) {
  return stepsWithoutReplacement(renderSteps(testCase));
}

std::vector<std::pair<std::size_t, std::string>> stepsWithoutReplacement(const StepRenderings& rendered) {
  std::vector<std::pair<std::size_t, std::string>> missing;
  for (std::size_t i = 0; i < rendered.size(); ++i)
    if (rendered[i] && !rendered[i]->runnable) missing.emplace_back(i, rendered[i]->whyNotRunnable);
  return missing;
}

std::string withLineEnds(const std::string& text, const ScriptText& script) {
  const std::string& lineEnd = script.lineEnd;
  if (lineEnd == "\n") return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n')
      out += lineEnd;
    else
      out += c;
  }
  return out;
}

std::string reportPath(const std::string& generatedScriptPath, std::int64_t k) {
  return joinPath(parentFolder(generatedScriptPath), "repaired" + std::to_string(k) + ".txt");
}

namespace {

// The 0-based script line of a step record, when it has one in the script.
std::optional<std::size_t> stepLineIndex(const Value& item, std::size_t lineCount) {
  if (!item.isDict()) return std::nullopt;
  const Value* line = item.asDict().find(stepkey::line);
  if (line == nullptr || !line->isInt()) return std::nullopt;
  const std::int64_t n = line->asInt();
  if (n < 1 || static_cast<std::uint64_t>(n) > lineCount) return std::nullopt;
  return static_cast<std::size_t>(n - 1);
}

// Whether the script line after a step's line is the step's own action
// line, written with the step: the line the parser took as its action, as
// the script's layout tells it.
bool consumesNextLine(const ScriptText& script, std::size_t index, const Dict& step) {
  const std::vector<std::string>& lines = script.lines;
  if (index + 1 >= lines.size()) return false;
  if (keepsActionLineInPlace(step)) return false;
  const std::string action = textOf(step, stepkey::action);
  if (withoutLineEnds(lines[index + 1]) != withoutLineEnds(action)) return false;
  return script.layout.ownActionAfter(index);
}

// The lines written for a step in place of its script line (and of its
// own action line, when it has one).
std::vector<std::string> stepEntryLines(const Dict& step, bool ownAction) {
  const Value* lines = step.find(kScriptLinesKey);
  if (lines != nullptr && lines->isList()) {
    std::vector<std::string> out;
    for (const Value& line : lines->asList()) out.push_back(line.isStr() ? line.asStr() : line.str());
    return out;
  }
  std::vector<std::string> out{textOf(step, stepkey::handle)};
  if (ownAction) out.push_back(withoutLineEnds(textOf(step, stepkey::action)));
  return out;
}

std::string noteAbove(const std::vector<std::pair<std::size_t, std::string>>& notes, std::size_t at,
                      const std::string& indent) {
  std::string out;
  for (const auto& [index, text] : notes)
    if (index == at) out += notRepairedComment(text, indent) + "\n";
  return out;
}

}  // namespace

std::string notRepairedComment(const std::string& text, const std::string& indent) {
  // A line break or another control character would end the comment and
  // leave the rest of the text as code; bytes that are not UTF-8 (an error
  // text can carry any) would make the whole script unreadable to Python.
  std::u32string oneLine = decodeUtf8Lossy(text);
  for (char32_t& c : oneLine)
    if (c < 0x20 || c == 0x7f) c = U' ';
  return indent + "# not repaired: " + encodeUtf8(oneLine);
}

std::optional<ScriptSpan> testCaseSpan(const ScriptText& script, std::size_t k, const List& testCase) {
  const std::vector<std::string>& scriptLines = script.lines;
  const std::vector<std::size_t>& drivers = script.layout.driverLines();

  std::optional<std::size_t> firstStep;
  std::size_t stepsEnd = 0;
  std::size_t previous = 0;
  for (const Value& item : testCase) {
    const std::optional<std::size_t> index = stepLineIndex(item, scriptLines.size());
    // A step the script does not hold, or steps out of script order: the
    // script is not the one these test cases were read from.
    if (!index || *index < previous) return std::nullopt;
    previous = *index;
    if (!firstStep) firstStep = *index;
    stepsEnd = std::max(stepsEnd, *index + (consumesNextLine(script, *index, item.asDict()) ? 2 : 1));
  }

  std::size_t begin;
  if (k < drivers.size()) {
    begin = drivers[k] + 1;
    // Steps before the script's first driver line belong to the first test
    // case.
    if (k == 0 && firstStep && *firstStep < begin) begin = *firstStep;
  } else if (drivers.empty() && k == 0 && firstStep) {
    begin = *firstStep;
  } else {
    return std::nullopt;
  }
  const std::size_t next = k + 1 < drivers.size() ? drivers[k + 1] : scriptLines.size();
  if (firstStep && (*firstStep < begin || stepsEnd > next)) return std::nullopt;

  const std::size_t from = std::max(begin, stepsEnd);
  // The first statement after the steps' lines that ends the session: the
  // script's own quit, or a call of a head function that quits.
  if (const std::optional<std::size_t> quit = script.layout.firstSessionEndIn(from, next))
    return ScriptSpan{begin, *quit, next, true};
  return ScriptSpan{begin, from, next, false};
}

std::vector<UnboundRead> unboundReads(const List& testCase, const ScriptText& script, std::size_t k,
                                      const StepRenderings& rendered) {
  const std::vector<std::string>& scriptLines = script.lines;
  const pysource::Source& source = script.source;
  std::vector<UnboundRead> reads;
  const std::optional<ScriptSpan> span = scriptLines.empty() ? std::nullopt : testCaseSpan(script, k, testCase);
  if (!span) return reads;
  for (std::size_t i = 0; i < testCase.size(); ++i) {
    const Dict& step = testCase[i].asDict();
    const StepRendering& r = *rendered.at(i);
    if (!r.unboundVariable) continue;
    const std::size_t at = *stepLineIndex(testCase[i], scriptLines.size());
    const std::string why = "reads " + *r.unboundVariable + ", but line " + std::to_string(at + 1) + " " + r.whyUnbound;
    // The statements after the step's own lines, read by their tokens: a
    // line inside a string literal reads nothing.
    const std::size_t from = at + (consumesNextLine(script, at, step) ? 2 : 1);
    bool rebound = false;
    // Statements are in the text's order: the first that ends on or after
    // the line.
    const auto first = std::partition_point(source.statements.begin(), source.statements.end(),
                                            [&](const pysource::Statement& st) { return st.lastLine < from; });
    for (auto it = first; it != source.statements.end() && !rebound; ++it) {
      const pysource::Statement& st = *it;
      if (st.firstLine >= span->end) break;
      for (const std::size_t line : pysource::linesReading(st, *r.unboundVariable))
        if (line >= from && line < span->end && (reads.empty() || reads.back().line != line || reads.back().step != i))
          reads.push_back({line, i, *r.unboundVariable, why});
      // From a statement that binds the name again on (an assignment, a
      // `for` or `with` target, an import), it is no longer the step's.
      rebound = pysource::bindsName(st, *r.unboundVariable);
    }
  }
  std::stable_sort(reads.begin(), reads.end(),
                   [](const UnboundRead& a, const UnboundRead& b) { return a.line < b.line; });
  return reads;
}

std::string testCaseBlock(const List& testCase, const std::string& endpoint, const ScriptText& script, std::size_t k,
                          const BlockNotes& notes) {
  const std::vector<std::string>& scriptLines = script.lines;
  const pysource::Source& source = script.source;
  std::string out = "driver = webdriver.Remote(" + pythonStringLiteral(endpoint, '\'') + ", desired_caps)\n\n";
  if (notes.atTop) out += notRepairedComment(*notes.atTop) + "\n";

  const std::optional<ScriptSpan> span = scriptLines.empty() ? std::nullopt : testCaseSpan(script, k, testCase);
  if (span) {
    // The test case's own lines in script order, each step's line replaced
    // by the step's lines.
    std::vector<std::vector<std::size_t>> stepsAt(span->end - span->begin);
    std::vector<bool> consumed(span->end - span->begin, false);
    const std::vector<ScriptLineRoles>& roles = script.layout.roles();
    for (std::size_t i = 0; i < testCase.size(); ++i) {
      const std::size_t index = *stepLineIndex(testCase[i], scriptLines.size());
      stepsAt[index - span->begin].push_back(i);
      if (index + 1 < span->end && consumesNextLine(script, index, testCase[i].asDict()))
        consumed[index + 1 - span->begin] = true;
    }
    for (std::size_t line = span->begin; line < span->end; ++line) {
      const std::vector<std::size_t>& here = stepsAt[line - span->begin];
      out += noteAbove(notes.aboveLine, line, leadingIndent(withoutLineEnds(scriptLines[line])));
      if (!here.empty()) {
        const bool ownAction = line + 1 < span->end && consumed[line + 1 - span->begin];
        for (const std::size_t i : here) {
          const Dict& step = testCase[i].asDict();
          out += noteAbove(notes.aboveStep, i, leadingIndent(withoutLineEnds(scriptLines[line])));
          for (const std::string& l : stepEntryLines(step, ownAction)) out += l + "\n";
        }
        continue;
      }
      // Its own action line is written with its step; a driver line is the
      // block's own.
      if (consumed[line - span->begin] || roles[line].driverCreation) continue;
      out += scriptLine(scriptLines, line) + "\n";
    }
    // The quit as the script writes it, and what follows it up to the next
    // test case. A script that never quits gets one after its last line of
    // code, before the comments and blank lines that head the next test case.
    // The end of the last statement there, so that the quit never lands
    // inside a literal or a bracket that runs over several lines.
    std::size_t codeEnd = span->end;
    if (!span->quits) {
      for (const pysource::Statement& st : source.statements)
        if (st.lastLine >= span->end && st.firstLine < span->after)
          codeEnd = std::max(codeEnd, std::min(st.lastLine + 1, span->after));
    }
    for (std::size_t line = span->end; line < span->after; ++line) {
      if (!span->quits && line == codeEnd) out += "driver.quit()\n";
      out += scriptLine(scriptLines, line) + "\n";
    }
    if (!span->quits && codeEnd == span->after) out += "driver.quit()\n";
    return out;
  }

  for (std::size_t i = 0; i < testCase.size(); ++i) {
    if (!testCase[i].isDict()) continue;
    const Dict& step = testCase[i].asDict();
    const std::string handle = textOf(step, stepkey::handle);
    out += noteAbove(notes.aboveStep, i, leadingIndent(handle));
    const Value* lines = step.find(kScriptLinesKey);
    if (lines != nullptr && lines->isList()) {
      for (const Value& line : lines->asList()) out += (line.isStr() ? line.asStr() : line.str()) + "\n";
      out += "\n";
      continue;
    }
    const std::string action = textOf(step, stepkey::action);
    // The next step's line (after a device step, or a lookup followed by
    // another step) is written by that step; writing it here too would
    // run it twice.
    if (isOwnActionLine(handle, action))
      out += handle + "\n" + action + "\n";
    else
      out += handle + "\n\n";
  }
  out += "driver.quit()\n";
  return out;
}

RepairReport repairReport(const List& testCase) { return repairReport(testCase, renderSteps(testCase)); }

RepairReport repairReport(const List& testCase, const StepRenderings& rendered) {
  RepairReport out;
  for (std::size_t index = 0; index < testCase.size(); ++index) {
    if (!testCase[index].isDict()) continue;
    const Dict& step = testCase[index].asDict();
    const StepRendering& r = *rendered.at(index);

    // A step that needs repair gets a block; so does a step whose lines
    // cannot be written runnably (its transition), so that the report says
    // which step kept the test case from being repaired.
    if (r.reported || !r.runnable) {
      const std::string oldHandle = textOf(step, stepkey::handle);
      std::string block = "================line: " + step.get(stepkey::line).str() + "; test action" +
                          std::to_string(index) + "=====================\n";
      block += "----------" + oldHandle;
      if (const Value* addition = r.reported ? step.find(stepkey::additionAction) : nullptr) {
        const std::string text = addition->isStr() ? addition->asStr() : addition->str();
        block += "\n++++++++++" + text + "\n";
        out.consoleLines.push_back("additionAction:" + text);
      }
      if (r.rule) {
        block += "++++++++++self.driver." + r.rule->text() + "\n";
      } else if (!r.coordinates.empty()) {
        const std::optional<Dict> target = targetMapOf(step.get(stepkey::targetNode));
        block += "++++++++++by coordinates, found on the screenshot at " + Value(*target).repr() + ": " +
                 pyJoin("; ", r.coordinates) + "\n";
      } else if (r.reported) {
        out.logLines.push_back("error in get Handle");
      }
      if (!r.runnable) {
        if (!endsWith(block, "\n")) block += "\n";
        block += "++++++++++not repaired: " + r.whyNotRunnable + "\n";
      }
      // Every block ends with a line break, so the next one starts on its
      // own line.
      if (!endsWith(block, "\n")) block += "\n";
      out.text += block;
    }

    if (r.newHandle || r.scriptLines) out.rewrites.push_back({index, r.newHandle, r.scriptLines});
  }
  return out;
}

void applyRewrites(const List& testCase, const std::vector<RepairReport::StepRewrite>& rewrites) {
  for (const RepairReport::StepRewrite& rewrite : rewrites) {
    Dict step = testCase[rewrite.index].asDict();
    if (rewrite.handle) step.set(stepkey::handle, *rewrite.handle);
    if (rewrite.scriptLines) {
      List lines;
      for (const std::string& line : *rewrite.scriptLines) lines.append(line);
      step.set(kScriptLinesKey, lines);
    }
  }
}

}  // namespace brannic
