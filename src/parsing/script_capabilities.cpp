// The capabilities a script sets itself. The job writes its own: it starts
// every test case in the package and at the launch activity read from the
// old app package. A script that starts its sessions elsewhere (a deeper
// screen, another app) runs green on its own but not as the job replays
// it, so it is refused before anything is touched.
#include <optional>
#include <string>
#include <vector>

#include "parsing/python_source.h"
#include "parsing/script_check.h"
#include "parsing/script_rules.h"
#include "parsing/script_shapes.h"
#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

using scriptshape::Token;
using scriptshape::TokenKind;

enum class Capability { None, Package, Activity };

// The text a string literal token stands for; nothing for a bytes literal
// or a formatted one with a replacement field, whose value is no text
// written in the script.
std::optional<std::string> literalText(const Token& token) {
  if (token.kind != TokenKind::String) return std::nullopt;
  std::optional<pysource::StringLiteral> literal = pysource::stringLiteralAt(token.text, 0);
  if (!literal || !literal->closed || literal->bytes()) return std::nullopt;
  if (literal->formatted()) {
    // Without a field it is its text ("{{" aside, which a key never holds).
    if (literal->body.find_first_of("{}") != std::string::npos) return std::nullopt;
    literal->prefix.erase(literal->prefix.find('f'), 1);
  }
  try {
    return pysource::decodeString(*literal);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

// The capability a name or a key's text names (Appium takes a key with its
// vendor prefix as the same capability).
Capability capabilityNamed(std::string_view name) {
  constexpr std::string_view kVendor = "appium:";
  if (name.substr(0, kVendor.size()) == kVendor) name.remove_prefix(kVendor.size());
  if (name == "appPackage") return Capability::Package;
  if (name == "appActivity") return Capability::Activity;
  return Capability::None;
}

std::string_view capabilityWord(Capability capability) {
  return capability == Capability::Package ? "appPackage" : "appActivity";
}

// A capability a statement names: the token that names it and, when it is
// set in a form the job reads (a plain literal), the value.
struct SetCapability {
  Capability capability;
  const Token* key;
  bool read;  // in a form the job reads
  std::string value;
};

// Whether the operator sets what stands before it.
bool isAssignment(const Token& t) {
  return t.kind == TokenKind::Operator && t.text.size() >= 1 && t.text.back() == '=' && t.text != "==" &&
         t.text != "<=" && t.text != ">=" && t.text != "!=";
}

// Every capability the statement names. Read: an entry of a dict literal
// (`'appActivity': '.Settings'` after "{" or ","), or a subscript
// assignment (`caps['appActivity'] = '.Settings'` ending the statement),
// the key and the value each one string literal. A subscript that reads
// the capability (`caps['appActivity']` not assigned) sets nothing. Every
// other form (a value that is a name, a call or in brackets, joined
// literals, `caps.update(appActivity=...)`, `dict(appActivity=...)`,
// `caps.setdefault('appActivity', ...)`) is named unread.
std::vector<SetCapability> capabilitiesSet(const std::vector<Token>& t) {
  std::vector<SetCapability> found;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == TokenKind::Name) {
      // A keyword argument: `update(appActivity=...)`, `dict(..., appPackage=...)`.
      const Capability capability = capabilityNamed(t[i].text);
      if (capability != Capability::None && i > 0 && (t[i - 1].is("(") || t[i - 1].is(",")) && i + 1 < t.size() &&
          t[i + 1].is("="))
        found.push_back(SetCapability{capability, &t[i], false, ""});
      continue;
    }
    if (t[i].kind != TokenKind::String || (i > 0 && t[i - 1].kind == TokenKind::String)) continue;
    // Adjacent literals are one text, as Python joins them.
    std::size_t end = i;
    std::string key;
    bool text = true;
    for (; end < t.size() && t[end].kind == TokenKind::String; ++end) {
      const std::optional<std::string> part = literalText(t[end]);
      if (!part) text = false;
      else key += *part;
    }
    if (!text) continue;
    const Capability capability = capabilityNamed(key);
    if (capability == Capability::None) continue;
    const bool one = end == i + 1;
    const bool afterOpen = i > 0 && (t[i - 1].is("{") || t[i - 1].is(","));
    // Only a key names a capability: a dict's (before ":"), a subscript's,
    // or a call's first argument (`caps.setdefault('appActivity', ...)`);
    // the name as a value or a text sets nothing.
    const bool dictKey = end < t.size() && t[end].is(":") && afterOpen;
    const bool subscript = i > 0 && t[i - 1].is("[") && end < t.size() && t[end].is("]");
    const bool firstArgument = i > 0 && t[i - 1].is("(") && end < t.size() && t[end].is(",");
    if (!dictKey && !subscript && !firstArgument) continue;
    std::optional<std::string> value;
    if (one && afterOpen && i + 3 < t.size() && t[i + 1].is(":") && (t[i + 3].is(",") || t[i + 3].is("}")))
      value = literalText(t[i + 2]);
    else if (one && i > 0 && t[i - 1].is("[") && i + 4 == t.size() && t[i + 1].is("]") && t[i + 2].is("="))
      value = literalText(t[i + 3]);
    else if (i > 0 && t[i - 1].is("[") && end < t.size() && t[end].is("]") &&
             (end + 1 >= t.size() || !isAssignment(t[end + 1])))
      continue;  // read, not set
    found.push_back(SetCapability{capability, &t[i], value.has_value(), value.value_or("")});
  }
  return found;
}

}  // namespace

std::string resolvedActivity(const std::string& activity, const std::string& appPackage) {
  if (!activity.empty() && activity.front() == '.') return appPackage + activity;
  if (activity.find('.') == std::string::npos) return appPackage + "." + activity;
  return activity;
}

void checkScriptCapabilities(const ScriptText& script, const std::string& appPackage,
                             const std::string& launchActivity) {
  const std::vector<std::string>& lines = script.lines;
  const pysource::Source& source = script.source;
  // What a statement sets matters to the sessions opened after it.
  std::optional<std::size_t> lastSession;
  for (std::size_t s = 0; s < source.statements.size(); ++s)
    if (scriptshape::opensSession(source.statements[s].tokens)) lastSession = s;
  if (!lastSession) return;
  const std::string launch = resolvedActivity(launchActivity, appPackage);
  ScriptRefusals refusals(lines);
  for (std::size_t s = 0; s <= *lastSession; ++s) {
    for (const SetCapability& set : capabilitiesSet(source.statements[s].tokens)) {
      const auto number = static_cast<std::int64_t>(set.key->line) + 1;
      if (!set.read) {
        refusals.add(number, ScriptRule::CapabilityFormNotRead,
                     {{"capability", std::string(capabilityWord(set.capability))}});
        continue;
      }
      // An empty text leaves the choice to the app package.
      if (set.value.empty()) continue;
      if (set.capability == Capability::Package && set.value != appPackage)
        refusals.add(number, ScriptRule::AppPackageElsewhere,
                     {{"value", reprStr(set.value)}, {"package", reprStr(appPackage)}, {"activity", reprStr(launch)}});
      if (set.capability == Capability::Activity) {
        const std::string resolved = resolvedActivity(set.value, appPackage);
        if (resolved != launch)
          refusals.add(number, ScriptRule::AppActivityElsewhere,
                       {{"value", reprStr(set.value)}, {"resolved", reprStr(resolved)}, {"activity", reprStr(launch)}});
      }
    }
  }
  refusals.raise();
}

}  // namespace brannic
