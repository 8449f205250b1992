// Turning the chosen candidate into an element of the running app (one
// lookup on the live session) and into its locator text in the `self.e`
// dialect.
#include "parsing/step_grammar.h"
#include "platform/values/errors.h"
#include "recording/replay.h"
#include "repair/candidate.h"
#include "repair/python_literal.h"
#include "repair/run/step_runner.h"

namespace brannic {

namespace {

// `self.e.<call>("value")` for the attribute.
std::string locatorText(LocatorAttribute attribute, const Value& value) {
  // Quotes the value as a double-quoted Python literal inside the attribute's call; a value that
  // is not text is written by its str form.
  return "self.e." + std::string(locatorAttribute(attribute).selfCall) + "(" +
         pythonStringLiteral(value.isStr() ? value.asStr() : value.str(), '"') + ")";
}

// Null when the element's map lacks the attribute's value key, which the branches below treat as
// the attribute being absent.
const Value* attributeOf(const Dict& element, LocatorAttribute attribute) {
  return element.find(std::string(locatorAttribute(attribute).valueKey));
}

// The ordinal picks among elements that share the value; null when the map lacks it.
const Value* ordinalOf(const Dict& element, LocatorAttribute attribute) {
  return element.find(std::string(locatorAttribute(attribute).ordinalKey));
}

// For example, ordinal 2 gives ".instance(2)", matching the findNth lookup made with the same
// ordinal.
std::string instanceSuffix(const Value& ordinal) { return ".instance(" + ordinal.str() + ")"; }

const std::string& textValue(const Value& v, LocatorAttribute attribute) {
  // The live lookup needs a string, so any other value ends the try with a TypeError naming the
  // key.
  if (!v.isStr())
    throw TypeError("the candidate's '" + std::string(locatorAttribute(attribute).valueKey) + "' is not a text");
  return v.asStr();
}

}  // namespace

// Tries the accessibility id, then the resource id, then the class name with a nonzero ordinal,
// then the bare class name, and returns on the first usable one; each result holds the live
// element, notNeedRepair and the locator text.
LocatorRepair StepRunner::getCandidateThisTime(const Value& targetNode, Dict testStep) {
  if (isScreenRegion(targetNode))
    throw ValueError("a screen region has no locator: act on it by its coordinates " + targetNode.repr());
  const Dict targetElement = attributeMapOf(targetNode);
  log_.info("candidate here is:" + Value(targetElement).repr());
  // Computed once and passed unchanged into whichever result is returned.
  const bool notNeedRepair = CandidateSearch::isInTargetNode(testStep, targetElement);

  constexpr LocatorAttribute kDesc = LocatorAttribute::AccessibilityId;
  constexpr LocatorAttribute kRid = LocatorAttribute::ResourceId;
  constexpr LocatorAttribute kClass = LocatorAttribute::ClassName;
  const Value* desc = attributeOf(targetElement, kDesc);
  const Value* descIndex = ordinalOf(targetElement, kDesc);
  // Nearly every element of a real page carries an empty description, and
  // the lookup by the empty text finds some other element: an empty
  // description counts as none.
  const bool hasDesc = desc && descIndex && !(desc->isStr() && desc->asStr().empty());
  if (hasDesc) {
    const std::string& value = textValue(*desc, kDesc);
    // Ordinal 0 means one plain lookup and no instance suffix; any other ordinal uses findNth and
    // appends ".instance(n)".
    if (*descIndex == Value(0))
      return {replay::findOne(session(), kDesc, value), notNeedRepair,
              locatorText(kDesc, *desc)};
    return {replay::findNth(session(), kDesc, value, hostInt(*descIndex)),
            notNeedRepair,
            locatorText(kDesc, *desc) + instanceSuffix(*descIndex)};
  }

  const Value* rid = attributeOf(targetElement, kRid);
  const Value* idIndex = ordinalOf(targetElement, kRid);
  if (rid && idIndex) {
    const std::string& value = textValue(*rid, kRid);
    if (*idIndex == Value(0))
      return {replay::findOne(session(), kRid, value), notNeedRepair,
              locatorText(kRid, *rid)};
    // Unlike the other branches, which convert through hostInt, the resource-id ordinal must
    // already be an integer.
    if (!idIndex->isInt()) throw AssertionError();
    return {replay::findNth(session(), kRid, value, idIndex->asInt()), notNeedRepair,
            locatorText(kRid, *rid) + instanceSuffix(*idIndex)};
  }

  const Value* cls = attributeOf(targetElement, kClass);
  const Value* classIndex = ordinalOf(targetElement, kClass);
  // A class ordinal of 0, or none, falls through to the single lookup by class below.
  if (cls && classIndex && !(*classIndex == Value(0))) {
    const std::string& value = textValue(*cls, kClass);
    return {replay::findNth(session(), kClass, value, hostInt(*classIndex)),
            notNeedRepair,
            locatorText(kClass, *cls) + instanceSuffix(*classIndex)};
  }

  // Reached when no other branch applied; the class value must be present in the map here.
  const Value& fallback = targetElement.at(std::string(locatorAttribute(kClass).valueKey));
  return {replay::findOne(session(), kClass, textValue(fallback, kClass)), notNeedRepair,
          locatorText(kClass, fallback)};
}

}  // namespace brannic
