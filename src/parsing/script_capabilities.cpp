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

// The text a string literal token stands for; nothing for a bytes or
// formatted literal, whose value is no text written in the script.
std::optional<std::string> literalText(const Token& token) {
  if (token.kind != TokenKind::String) return std::nullopt;
  const std::optional<pysource::StringLiteral> literal = pysource::stringLiteralAt(token.text, 0);
  if (!literal || !literal->closed || literal->bytes() || literal->formatted()) return std::nullopt;
  try {
    return pysource::decodeString(*literal);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

// The capability a key names (Appium takes a key with its vendor prefix as
// the same capability).
Capability capabilityOf(const Token& key) {
  const std::optional<std::string> text = literalText(key);
  if (!text) return Capability::None;
  std::string_view name = *text;
  constexpr std::string_view kVendor = "appium:";
  if (name.substr(0, kVendor.size()) == kVendor) name.remove_prefix(kVendor.size());
  if (name == "appPackage") return Capability::Package;
  if (name == "appActivity") return Capability::Activity;
  return Capability::None;
}

// A capability set to a literal in a statement: the key's token and the
// value.
struct SetCapability {
  Capability capability;
  const Token* key;
  std::string value;
};

// The capabilities the statement sets to a literal: an entry of a dict
// literal (`'appActivity': '.Settings'` after "{" or ","), or a subscript
// assignment (`caps['appActivity'] = '.Settings'` ending the statement).
std::vector<SetCapability> capabilitiesSet(const std::vector<Token>& t) {
  std::vector<SetCapability> found;
  for (std::size_t i = 1; i + 2 < t.size(); ++i) {
    if (t[i].kind != TokenKind::String) continue;
    const Capability capability = capabilityOf(t[i]);
    if (capability == Capability::None) continue;
    std::optional<std::string> value;
    if ((t[i - 1].is("{") || t[i - 1].is(",")) && t[i + 1].is(":") && i + 3 < t.size() &&
        (t[i + 3].is(",") || t[i + 3].is("}")))
      value = literalText(t[i + 2]);
    else if (t[i - 1].is("[") && t[i + 1].is("]") && t[i + 2].is("=") && i + 4 == t.size())
      value = literalText(t[i + 3]);
    if (value) found.push_back(SetCapability{capability, &t[i], *value});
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
      // An empty text leaves the choice to the app package.
      if (set.value.empty()) continue;
      const auto number = static_cast<std::int64_t>(set.key->line) + 1;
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
