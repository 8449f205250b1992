// Whether a step's recorded locator line already designates a given element:
// the lookup's kind, its quoted value and (plural lookups) its index against
// the element's attribute and per-page ordinal. Text only: no device call.
#include <optional>

#include "parsing/line_kind.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "repair/candidate.h"
#include "repair/search/candidate_search.h"

namespace brannic {

namespace {

struct RecordedLocator {
  LocatorAttribute attribute = LocatorAttribute::ClassName;
  // Absent when the call's argument is no quoted text: nothing can then be
  // said to designate the element.
  std::optional<std::string> idName;
  std::int64_t handleIndex = 0;
};

// The index in "[n]" right after the call's quoted argument (which ends at
// `end`). IndexError when no brackets follow the call, ValueError when
// their text is no integer.
std::int64_t indexAfterCall(const std::string& line, std::size_t end) {
  const std::optional<std::string> text = indexTextAt(line, end);
  if (!text) throw IndexError("list index out of range");
  return pyInt(*text);
}

// The text of a UiSelector: its first double-quoted piece. IndexError when it
// holds no double quote. `line` is the step's line without the white space
// at its ends.
std::string selectorText(const std::string& line) {
  const std::string method(locatorAttribute(LocatorAttribute::UiSelectorText).singularMethod);
  std::string selector;
  if (auto quoted = quotedArgument(line, method)) {
    selector = *quoted;  // the script's own escapes already honoured
  } else {
    // No quoted argument: the piece after the call's name less its
    // parenthesis and quotes.
    std::vector<std::string> pieces = pySplit(line, "_uiautomator");
    selector = pySlice(pieces.at(1), 2, -2);
  }
  // A backslash left in the selector only escapes its own quotes: a
  // selector written with escaped quotes reads as one written without.
  selector = pyReplace(selector, "\\", "");
  std::vector<std::string> parts = pySplit(selector, "\"");
  if (parts.size() < 2) throw IndexError("list index out of range");
  return parts[1];
}

// The form whose method a line names anywhere, in the table's order: for a
// line whose code names none (a whole line commented out, which a script
// host may hand over), as such lines always were read.
const LookupForm* formNamedAnywhere(const std::string& handle) {
  for (const LookupForm& form : kLookupForms)
    if (contains(handle, form.method)) return &form;
  return nullptr;
}

// The lookup the step's line performs, read from its code: the form is the
// lookup method its code names (never a word of its trailing comment or of
// a text), the value the call's literals as Python joins them.
RecordedLocator readRecordedLocator(const std::string& handle) {
  if (isCommentedLine(handle)) throw RuntimeError("error here " + handle);
  const LookupForm* form = lookupFormOf(handle);
  if (form == nullptr) form = formNamedAnywhere(handle);
  if (form == nullptr) throw RuntimeError("error here " + handle);
  const std::string line = pyStrip(handle);
  RecordedLocator loc;
  loc.attribute = form->attribute;
  if (loc.attribute == LocatorAttribute::XPath) return loc;
  if (loc.attribute == LocatorAttribute::UiSelectorText) {
    loc.idName = selectorText(line);
    return loc;
  }
  std::optional<LookupCall> call;
  try {
    call = readLookup(handle);
  } catch (const AssertionError&) {
    // Not one literal (a line a script host made): read as its first
    // quoted text, as such a line always was.
  }
  if (call) {
    if (form->plural) loc.handleIndex = call->index ? *call->index : pyInt(call->indexText);
    loc.idName = std::move(call->locator);
  } else {
    std::optional<QuotedText> value = quotedArgumentOf(line, std::string(form->method));
    if (!value) return loc;
    if (form->plural) loc.handleIndex = indexAfterCall(line, value->end);
    loc.idName = std::move(value->text);
  }
  if (form->plural && loc.attribute == LocatorAttribute::ResourceId) consolePrint("1226idName : " + *loc.idName);
  return loc;
}

bool designates(const Dict& element, const RecordedLocator& loc) {
  const LocatorAttributeInfo& attribute = locatorAttribute(loc.attribute);
  if (!(element.at(std::string(attribute.valueKey)) == Value(*loc.idName))) return false;
  return element.at(std::string(attribute.ordinalKey)) == Value(loc.handleIndex);
}

}  // namespace

bool CandidateSearch::isInTargetNode(const Dict& testStep, const Dict& targetElement) {
  const RecordedLocator loc = readRecordedLocator(testStep.at(stepkey::handle).asStr());
  if (loc.attribute == LocatorAttribute::XPath) return true;
  // A screen region is no element of the page: no recorded lookup finds it.
  if (!loc.idName || isScreenRegion(Value(targetElement))) return false;
  if (loc.attribute == LocatorAttribute::AccessibilityId) {
    consolePrint("description idName:" + *loc.idName);
  } else if (loc.attribute == LocatorAttribute::ResourceId) {
    consolePrint("targetElement : ");
    consolePrint(Value(targetElement).repr());
    consolePrint("rid idName:" + *loc.idName);
  }
  return designates(targetElement, loc);
}

}  // namespace brannic
