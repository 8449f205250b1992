// Turning the chosen candidate into an element of the running app (one
// lookup on the live session) and into its locator text in the `self.e`
// dialect.
#include "platform/errors.h"
#include "recording/replay.h"
#include "repair/python_literal.h"
#include "repair/repair_v5.h"
#include "repair/search/search_values.h"

namespace brannic {

namespace {

// Builds a locator text from the head, the value as a double-quoted Python literal, and a closing
// parenthesis. A value that is not text is written by its str(). For example, head "self.e.rid("
// with value a:id/x gives self.e.rid("a:id/x").
std::string locatorText(const char* head, const Value& value) {
  return std::string(head) + pythonStringLiteral(value.isStr() ? value.asStr() : value.str(), '"') + ")";
}

// Added only for a nonzero ordinal and written with str(), so an ordinal of 2 gives .instance(2).
std::string instanceSuffix(const Value& ordinal) { return ".instance(" + ordinal.str() + ")"; }

// The live lookups need text, so any other kind of value raises TypeError, and the message names
// the attribute.
const std::string& textValue(const Value& v, const char* key) {
  if (!v.isStr()) throw TypeError(std::string("the candidate's '") + key + "' is not a text");
  return v.asStr();
}

}  // namespace

// Tries the locator forms in a fixed order and uses the first whose entries are present:
// description, then resource id, then class with a nonzero ordinal, then class alone. It returns
// the live element, whether the step's recorded locator already designates it, and the locator
// text.
LocatorRepair RepairV5::getCandidateThisTime(const Value& targetNode, Dict testStep) {
  if (search::isScreenRegion(targetNode))
    throw ValueError("a screen region has no locator: act on it by its coordinates " + targetNode.repr());
  const Dict targetElement = search::attributeMapOf(targetNode);
  mainLogger.info("candidate here is:" + Value(targetElement).repr());
  const bool notNeedRepair = isInTargetNode(testStep, targetElement);

  const Value* desc = targetElement.find("content-desc");
  const Value* descIndex = targetElement.find("content-descIndex");
  // Nearly every element of a real page carries an empty description, and
  // the lookup by the empty text finds some other element: an empty
  // description counts as none.
  const bool hasDesc = desc && descIndex && !(desc->isStr() && desc->asStr().empty());
  if (hasDesc) {
    const std::string& value = textValue(*desc, "content-desc");
    // Ordinal 0 uses the single lookup, which gives the first match, and adds no instance suffix.
    // Any other ordinal uses the nth lookup.
    if (*descIndex == Value(0))
      return {replay::findOne(session(), replay::LocatorForm::AccessibilityId, value), notNeedRepair,
              locatorText("self.e.desc(", *desc)};
    return {replay::findNth(session(), replay::LocatorForm::AccessibilityId, value, search::hostInt(*descIndex)),
            notNeedRepair,
            locatorText("self.e.desc(", *desc) + instanceSuffix(*descIndex)};
  }

  const Value* rid = targetElement.find("resource-id");
  const Value* idIndex = targetElement.find("idIndex");
  if (rid && idIndex) {
    const std::string& value = textValue(*rid, "resource-id");
    if (*idIndex == Value(0))
      return {replay::findOne(session(), replay::LocatorForm::Id, value), notNeedRepair,
              locatorText("self.e.rid(", *rid)};
    // Here the ordinal must already be an integer value, while the description and class ordinals
    // go through hostInt, which also accepts reals, booleans and numeric texts.
    if (!idIndex->isInt()) throw AssertionError();
    return {replay::findNth(session(), replay::LocatorForm::Id, value, idIndex->asInt()), notNeedRepair,
            locatorText("self.e.rid(", *rid) + instanceSuffix(*idIndex)};
  }

  const Value* cls = targetElement.find("class");
  const Value* classIndex = targetElement.find("classIndex");
  // A class ordinal of 0 is skipped here and falls to the plain class lookup below, which takes
  // the first element of that class.
  if (cls && classIndex && !(*classIndex == Value(0))) {
    const std::string& value = textValue(*cls, "class");
    return {replay::findNth(session(), replay::LocatorForm::ClassName, value, search::hostInt(*classIndex)),
            notNeedRepair,
            locatorText("self.e.cls_name(", *cls) + instanceSuffix(*classIndex)};
  }

  // This is reached only when no description, resource-id pair or nonzero class ordinal applied,
  // and the map must still carry class.
  const Value& fallback = targetElement.at("class");
  return {replay::findOne(session(), replay::LocatorForm::ClassName, textValue(fallback, "class")), notNeedRepair,
          locatorText("self.e.cls_name(", fallback)};
}

}  // namespace brannic
