/*
 * A client for a WebDriver (Appium) server that speaks both the W3C protocol and the legacy JSON
 * wire protocol. A Session opens a session over HTTP and shares one Connection, by shared pointer,
 * with every Element it finds. Every command passes through Connection::send, which sends JSON one
 * request at a time and decodes the answer, turning legacy status codes and W3C error objects into
 * WebDriverError tagged with the command and server. The w3c flag, set once when the session is
 * created, picks the endpoints and body shapes used for location, size, timeouts and the active
 * element. TouchAction collects gesture steps and turns them into a single W3C pointer action
 * sequence that perform posts.
 */
#include "platform/services/webdriver/webdriver.h"

#include "platform/os/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/values/base64.h"
#include "platform/os/file_bytes.h"
#include "platform/os/settings.h"
#include "platform/services/screenshot_decode.h"
#include "platform/services/http.h"
#include "platform/values/text.h"

namespace brannic {
namespace webdriver {

namespace {

// Key of an element reference in W3C answers; legacy answers use "ELEMENT".
constexpr const char* kW3CElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The W3C capability names that carry no vendor prefix.
const std::set<std::string>& standardCapabilityNames() {
  // Built on the first call; a function-local static is initialised once, even when several
  // threads call at the same time. w3cCapabilities uses it to decide which names stay without a
  // prefix.
  static const std::set<std::string> names = {
      "acceptInsecureCerts", "browserName", "browserVersion", "platformName",
      "pageLoadStrategy", "proxy", "setWindowRect", "timeouts",
      "strictFileInteractability", "unhandledPromptBehavior", "webSocketUrl"};
  return names;
}

// The W3C error name of a legacy (JSON wire protocol) status code.
std::string legacyErrorName(long long status) {
  // Any code not listed falls to "unknown error". Codes 19, 32 and 51 all map to "invalid
  // selector".
  switch (status) {
    case 6: return "invalid session id";
    case 7: return "no such element";
    case 8: return "no such frame";
    case 9: return "unknown command";
    case 10: return "stale element reference";
    case 11: return "element not interactable";
    case 12: return "invalid element state";
    case 13: return "unknown error";
    case 15: return "element not selectable";
    case 17: return "javascript error";
    case 19: return "invalid selector";
    case 21: return "timeout";
    case 23: return "no such window";
    case 24: return "invalid cookie domain";
    case 25: return "unable to set cookie";
    case 26: return "unexpected alert open";
    case 27: return "no such alert";
    case 28: return "script timeout";
    case 29: return "invalid element coordinates";
    case 32: return "invalid selector";
    case 33: return "session not created";
    case 34: return "move target out of bounds";
    case 51: return "invalid selector";
    case 60: return "element click intercepted";
    case 61: return "invalid argument";
    case 62: return "no such cookie";
    case 63: return "unable to capture screen";
    default: return "unknown error";
  }
}

// A string "message" member of an object comes first, then a plain string. Null gives an empty
// text, and anything else gives its JSON dump: {"message":5} yields the whole object's text.
std::string messageOf(const Json& value) {
  if (value.is_object()) {
    auto it = value.find("message");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  if (value.is_string()) return value.get<std::string>();
  return value.is_null() ? std::string() : value.dump();
}

// A short, printable piece of an answer for an error message: at most 200
// characters, bytes that are not UTF-8 shown as U+FFFD.
std::string excerpt(const std::string& text) {
  // The 800-byte cut bounds the text handed to pySlice. Since a UTF-8 character takes at most four
  // bytes, 800 bytes still holds 200 characters of valid text.
  return pySlice(std::string_view(text).substr(0, 800), 0, 200);
}

// The first text (key or value) of a request body that is not UTF-8.
std::string firstTextNotUtf8(const Json& j) {
  // An empty result means every text is valid, because an empty text is itself valid UTF-8. In an
  // object each key is checked before its value, in the object's order.
  if (j.is_string()) {
    const std::string& t = j.get_ref<const std::string&>();
    return isValidUtf8(t) ? std::string() : t;
  }
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!isValidUtf8(it.key())) return it.key();
      std::string t = firstTextNotUtf8(it.value());
      if (!t.empty()) return t;
    }
  } else if (j.is_array()) {
    for (const Json& x : j) {
      std::string t = firstTextNotUtf8(x);
      if (!t.empty()) return t;
    }
  }
  return std::string();
}

// Answers nest a few levels (capabilities, rects, element lists); deeper
// nesting is refused while parsing, because reading a value back walks it
// recursively.
constexpr int kMaxAnswerDepth = 256;

// Thrown from the parse callback to abort parsing, so decode can report excess depth apart from
// other JSON errors.
struct TooDeep {};

// A screenshot's Base64 text as bytes.
std::string screenshotBytes(const std::string& text) {
  // The error raised here names no command; get_screenshot_as_png locates it afterwards.
  try {
    return base64DecodeStrict(text);
  } catch (const ValueError&) {
    throw WebDriverError("unknown error", "the screenshot is not valid Base64");
  }
}

// The host's round() of a reported coordinate: half to even, an integer.
Value roundCoordinate(const Value& v) {
  // Integers and non-numbers pass unchanged. Under the default rounding mode nearbyint rounds half
  // to even: 2.5 gives 2 and 3.5 gives 4.
  if (!v.isFloat()) return v;
  const double r = std::nearbyint(v.asFloat());
  // 2^63 is the first value past the integer range.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
    throw WebDriverError("unknown error",
                         "the element's reported position " + reprFloat(v.asFloat()) +
                             " is out of range");
  }
  // The range check above makes this conversion defined.
  return static_cast<std::int64_t>(r);
}

}  // namespace

namespace detail {

// The link to the server shared by a session and its elements.
struct Connection {
  // Has no trailing slash when the connection comes from a Session, so a path can be appended
  // directly.
  std::string endpoint;
  // Empty until the Session constructor stores the id from the server's answer.
  std::string sessionId;
  // Decided by the Session constructor from the session answer; elements read it to choose their
  // endpoints.
  bool w3c = true;
  // Held for a whole send, so a session and all its elements issue one request at a time.
  std::mutex mutex;
  http::Client client;
  // The last command sent ("GET /session/1/source") and its answer's HTTP
  // status, for errors found in its answer.
  std::string lastCommand;
  long lastStatus = 0;

  explicit Connection(std::string ep) : endpoint(std::move(ep)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one request and returns the whole decoded answer after turning an
  // error answer into WebDriverError.
  Json send(const char* method, const std::string& path, const Json* body) {
    // The lock covers encoding, the HTTP exchange and decoding, and with them the writes to
    // lastCommand and lastStatus.
    std::lock_guard<std::mutex> lock(mutex);
    const std::string url = endpoint + path;
    std::string payload;
    if (body != nullptr) {
      try {
        payload = body->dump();
      } catch (const Json::type_error&) {
        // The only dump failure: a text of the request that is not UTF-8.
        throw utf8Error(firstTextNotUtf8(*body), std::string(" in the request ") + method + " " + path +
                                                     " to the Appium server at " + endpoint);
      }
    } else if (std::string(method) == "POST") {
      // A bodiless POST sends an empty JSON object. GET and DELETE send no body at all.
      payload = "{}";
    }
    http::Request request;
    request.method = method;
    request.url = url;
    request.headers = {"Content-Type: application/json;charset=UTF-8", "Accept: application/json", "Expect:"};
    // Only POST carries the payload; for any other method it is dropped.
    if (request.method == "POST") {
      request.body = std::move(payload);
      request.hasBody = true;
    }
    // The device server is local: never go through a proxy of the
    // environment.
    request.useEnvironmentProxy = false;
    // An answer over this cap fails as Failure::TooLarge, which is reported below in MiB (the byte
    // count shifted right by 20).
    request.maxAnswerBytes = kMaxAnswerBytes;
    const std::string command = std::string(method) + " " + path;
    // Set before sending, so an error raised later names this command; the status stays 0 until an
    // answer arrives.
    lastCommand = command;
    lastStatus = 0;
    http::Response answer;
    try {
      answer = client.send(request);
    } catch (const http::HttpError& e) {
      // Running out of descriptors is raised as an OSError with its errno rather than as a
      // connection error, since it says nothing about the server.
      if (e.errnum() == EMFILE || e.errnum() == ENFILE) {
        // The server may be there: the job had no descriptor for the
        // connection.
        const std::string reason =
            "cannot open a connection to the Appium server at " + endpoint + " for " + command + ": " + e.what();
        throw OSError("[Errno " + std::to_string(e.errnum()) + "] " + reason, e.errnum(), reason);
      }
      const bool httpUrl = endpoint.rfind("http://", 0) == 0 || endpoint.rfind("https://", 0) == 0;
      // Only a timeout or broken-off answer sets the connected flag. A failure kind the switch
      // does not name reaches the rethrow below unchanged.
      switch (httpUrl ? e.failure() : http::Failure::Unreachable) {
        case http::Failure::TooLarge:
          throw WebDriverError("unknown error",
                               "the server's answer to " + command + " is larger than " +
                                   std::to_string(kMaxAnswerBytes >> 20) + " MiB",
                               e.status(), command, endpoint);
        case http::Failure::Unreachable:
          throw WebDriverConnectionError(endpoint, command, e.what(), false, e.status(), e.errnum());
        case http::Failure::TimedOut:
        case http::Failure::BrokeOff:
          // Connected, but no complete answer came in time, or it broke off.
          throw WebDriverConnectionError(endpoint, command, e.what(), true, e.status());
      }
      throw;
    }
    // Recorded before decoding so that shape errors found later by callers carry this status.
    lastStatus = answer.status;
    try {
      return decode(answer.status, answer.body, method, path);
    } catch (WebDriverError& e) {
      // decode does not know the server, so its errors get the command and endpoint attached here.
      e.locate(command, endpoint);
      throw;
    } catch (const UnicodeDecodeError& e) {
      // The host's decoding error, its reason naming the command and the
      // server.
      if (!e.located()) throw;
      throw utf8Error(answer.body, " in the answer to " + command + " from the Appium server at " + endpoint);
    }
  }

  // An error found in the answer to the last command (an answer of the
  // wrong shape).
  WebDriverError error(std::string name, std::string message) const {
    // Uses the command and status of the most recent send, so call it right after the command
    // whose answer is checked, before this connection sends again.
    return WebDriverError(std::move(name), std::move(message), lastStatus, lastCommand, endpoint);
  }

  // Static, so decodeAnswer can use it without a connection. Checks run in order: body encoding,
  // JSON, object shape, legacy status, then W3C error status.
  static Json decode(long status, const std::string& text, const char* method,
                     const std::string& path) {
    const std::string what = std::string(method) + " " + path;
    Json answer;
    std::string fault;
    // An empty body reads as {}, so a 200 with no body yields an answer without "value", and
    // command() returns null.
    if (text.empty()) {
      answer = Json::object();
    } else if (!isValidUtf8(text)) {
      fault = "is not valid UTF-8";
    } else {
      try {
        // The host's JSON reader keeps a lone surrogate escape of an
        // app's text; here it reads as U+FFFD (see replaceLoneSurrogates).
        const bool surrogates = text.find("\\ud") != std::string::npos || text.find("\\uD") != std::string::npos;
        answer = Json::parse(surrogates ? replaceLoneSurrogates(text) : text,
                             [](int depth, Json::parse_event_t, Json&) {
          if (depth > kMaxAnswerDepth) throw TooDeep();
          return true;
        });
      } catch (const TooDeep&) {
        fault = "nests deeper than " + std::to_string(kMaxAnswerDepth) + " levels";
      } catch (const Json::exception& e) {
        fault = std::string("is not valid JSON (") + e.what() + ")";
      }
      if (fault.empty() && !answer.is_object()) fault = "is not a JSON object";
    }
    if (!fault.empty()) {
      // For an error status a bad body still counts as a server error: a 502 carrying an HTML page
      // gives "HTTP 502 for GET /session/1/source: <html>…".
      if (status >= 400) {
        throw WebDriverError("unknown error",
                             "HTTP " + std::to_string(status) + " for " + what + ": " +
                                 excerpt(text),
                             status);
      }
      // Compares against the exact fault text set above, so that wording and this test must change
      // together.
      if (fault == "is not valid UTF-8") {
        // As the host's client, which decodes every answer as UTF-8.
        throw utf8Error(text, " in the answer to " + what);
      }
      throw WebDriverError("unknown error", "the server's answer to " + what + " " + fault,
                           status);
    }
    // Legacy form: a non-zero status code.
    auto st = answer.find("status");
    // Even under HTTP 200, {"status":7,"value":{"message":"x"}} raises "no such element" with
    // message "x". A status of 0 or a non-integer is ignored.
    if (st != answer.end() && st->is_number_integer() && st->get<long long>() != 0) {
      const Json value = answer.value("value", Json());
      throw WebDriverError(legacyErrorName(st->get<long long>()), messageOf(value), status);
    }
    if (status >= 400) {
      // W3C form: an error status whose value names the error.
      auto value = answer.find("value");
      // A W3C error such as a 404 with {"value":{"error":"no such element","message":"…"}} keeps
      // the server's own error name.
      if (value != answer.end() && value->is_object()) {
        auto error = value->find("error");
        if (error != value->end() && error->is_string()) {
          throw WebDriverError(error->get<std::string>(), messageOf(*value), status);
        }
      }
      // An error status whose body names no error becomes "unknown error" with an excerpt of the
      // body.
      throw WebDriverError("unknown error",
                           "HTTP " + std::to_string(status) + " for " + what + ": " +
                               excerpt(text),
                           status);
    }
    return answer;
  }

  // A command of the session; returns the answer's value.
  Json command(const char* method, const std::string& suffix, const Json* body) {
    // Builds the path as "/session/<id><suffix>". An answer without "value" gives null.
    Json answer = send(method, "/session/" + sessionId + suffix, body);
    auto it = answer.find("value");
    return it == answer.end() ? Json() : *it;
  }
};

}  // namespace detail

using detail::Connection;

Json decodeAnswer(long httpStatus, const std::string& body, const char* method,
                  const std::string& path) {
  // Errors raised through this entry are not located with a command or server.
  return Connection::decode(httpStatus, body, method, path);
}

std::string appiumEndpoint() {
  std::string url = urlSetting("BRANNIC_APPIUM_URL", kDefaultAppiumEndpoint);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Json w3cCapabilities(const Dict& desiredCaps) {
  Json out = Json::object();
  for (const auto& [name, value] : desiredCaps) {
    // "browserName" stays as it is, "appium:app" stays because it holds a colon, and "deviceName"
    // becomes "appium:deviceName".
    const bool keep = standardCapabilityNames().count(name) > 0 ||
                      name.find(':') != std::string::npos;
    out[keep ? name : "appium:" + name] = toJson(value);
  }
  return out;
}

// ----- element ------------------------------------------------------------

Element::Element(std::shared_ptr<Connection> connection, std::string id)
    : connection_(std::move(connection)), id_(std::move(id)) {}

Json Element::command(const char* method, const std::string& suffix, const Json* body) const {
  // Element commands are session commands under /element/<id>, so they share the session's lock
  // and error context.
  return connection_->command(method, "/element/" + id_ + suffix, body);
}

Dict Element::rect() const {
  Json r = command("GET", "/rect", nullptr);
  Value v = fromJson(r);
  // Checked after the command, so the error names GET …/rect and its status.
  if (!v.isDict()) throw connection_->error("unknown error", "the element rect is not a map");
  return v.asDict();
}

Dict Element::location() const {
  Dict reported;
  // A W3C server reports the position through /rect, which also holds width and height; legacy
  // servers have separate /location and /size.
  if (connection_->w3c) {
    reported = rect();
  } else {
    Value v = fromJson(command("GET", "/location", nullptr));
    if (!v.isDict()) throw connection_->error("unknown error", "the element location is not a map");
    reported = v.asDict();
  }
  Dict out;
  try {
    out.set("x", roundCoordinate(reported.at("x")));
    out.set("y", roundCoordinate(reported.at("y")));
  } catch (WebDriverError& e) {
    e.locate(connection_->lastCommand, connection_->endpoint);
    throw;
  }
  return out;
}

Dict Element::size() const {
  Dict reported;
  if (connection_->w3c) {
    reported = rect();
  } else {
    Value v = fromJson(command("GET", "/size", nullptr));
    if (!v.isDict()) throw connection_->error("unknown error", "the element size is not a map");
    reported = v.asDict();
  }
  Dict out;
  // Width and height are returned as reported, without rounding.
  out.set("height", reported.at("height"));
  out.set("width", reported.at("width"));
  return out;
}

void Element::click() const { command("POST", "/click", nullptr); }

void Element::clear() const { command("POST", "/clear", nullptr); }

void Element::send_keys(const std::string& text) const {
  // Both forms of the text: "text" (W3C) and "value", one entry per
  // character (legacy servers).
  Json chars = Json::array();
  // The length of each character is taken from its lead byte: F0 and above gives 4, E0 and above
  // 3, C0 and above 2, anything else 1, so "é" (C3 A9) is one entry. A sequence cut short at the
  // end gives a shorter piece.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  Json body = {{"text", text}, {"value", chars}};
  command("POST", "/value", &body);
}

std::string Element::text() const {
  Json v = command("GET", "/text", nullptr);
  // A value that is not a string, such as null, gives an empty text.
  return v.is_string() ? v.get<std::string>() : std::string();
}

Value Element::get_attribute(const std::string& name) const {
  return fromJson(command("GET", "/attribute/" + name, nullptr));
}

std::string Element::repr() const {
  // Shows the session id and the element id.
  return "<appium.webdriver.webelement.WebElement (session=\"" + connection_->sessionId +
         "\", element=\"" + id_ + "\")>";
}

// ----- touch actions --------------------------------------------------------

TouchAction::TouchAction(Session& session) : session_(session) {}

TouchAction& TouchAction::press(const Element& el) {
  // Each step records either an element id or coordinates; ms is used only by long presses and
  // waits. Nothing is sent until perform.
  steps_.push_back({Step::Press, el.id(), 0, 0, 0});
  return *this;
}
TouchAction& TouchAction::press(long long x, long long y) {
  steps_.push_back({Step::Press, "", x, y, 0});
  return *this;
}
TouchAction& TouchAction::long_press(const Element& el, long long durationMs) {
  steps_.push_back({Step::LongPress, el.id(), 0, 0, durationMs});
  return *this;
}
TouchAction& TouchAction::long_press(long long x, long long y, long long durationMs) {
  steps_.push_back({Step::LongPress, "", x, y, durationMs});
  return *this;
}
TouchAction& TouchAction::tap(const Element& el) {
  steps_.push_back({Step::Tap, el.id(), 0, 0, 0});
  return *this;
}
TouchAction& TouchAction::tap(long long x, long long y) {
  steps_.push_back({Step::Tap, "", x, y, 0});
  return *this;
}
TouchAction& TouchAction::wait(long long ms) {
  steps_.push_back({Step::Wait, "", 0, 0, ms});
  return *this;
}
TouchAction& TouchAction::move_to(const Element& el) {
  steps_.push_back({Step::MoveTo, el.id(), 0, 0, 0});
  return *this;
}
TouchAction& TouchAction::move_to(long long x, long long y) {
  steps_.push_back({Step::MoveTo, "", x, y, 0});
  return *this;
}
TouchAction& TouchAction::release() {
  steps_.push_back({Step::Release, "", 0, 0, 0});
  return *this;
}

namespace {

Json pointerMove(const std::string& element, long long x, long long y, long long duration) {
  Json move = {{"type", "pointerMove"}, {"duration", duration}};
  // An empty element id means viewport coordinates. An element origin carries the id under both
  // keys, so servers reading either key find the reference.
  if (element.empty()) {
    move["origin"] = "viewport";
    move["x"] = x;
    move["y"] = y;
  } else {
    // Offset 0 from an element origin is the element's centre.
    move["origin"] = {{kW3CElementKey, element}, {"ELEMENT", element}};
    move["x"] = 0;
    move["y"] = 0;
  }
  return move;
}

Json pointerDown() { return {{"type", "pointerDown"}, {"button", 0}}; }
Json pointerUp() { return {{"type", "pointerUp"}, {"button", 0}}; }
Json pause(long long ms) { return {{"type", "pause"}, {"duration", ms}}; }

}  // namespace

// press(10,20).wait(500).move_to(30,40).release() gives move to (10,20), down, a 500 ms move to
// (30,40), up: the wait is folded into the move.
Json TouchAction::w3cActions() const {
  Json actions = Json::array();
  // Tracks an unreleased press, so the sequence always ends with the finger lifted.
  bool down = false;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    switch (s.kind) {
      case Step::Press:
      case Step::LongPress:
        actions.push_back(pointerMove(s.element, s.x, s.y, 0));
        actions.push_back(pointerDown());
        if (s.kind == Step::LongPress) actions.push_back(pause(s.ms));
        down = true;
        break;
      case Step::Tap:
        actions.push_back(pointerMove(s.element, s.x, s.y, 0));
        actions.push_back(pointerDown());
        // A tap holds the finger down for 100 ms before lifting it.
        actions.push_back(pause(100));
        actions.push_back(pointerUp());
        down = false;
        break;
      case Step::Wait:
        // A wait right before a move is the move's duration.
        if (i + 1 < steps_.size() && steps_[i + 1].kind == Step::MoveTo) break;
        actions.push_back(pause(s.ms));
        break;
      case Step::MoveTo: {
        // Takes its duration from the wait just before it, which the Wait case skipped.
        long long duration = (i > 0 && steps_[i - 1].kind == Step::Wait) ? steps_[i - 1].ms : 0;
        actions.push_back(pointerMove(s.element, s.x, s.y, duration));
        break;
      }
      case Step::Release:
        actions.push_back(pointerUp());
        down = false;
        break;
    }
  }
  if (down) actions.push_back(pointerUp());
  Json finger = {{"type", "pointer"},
                 {"id", "finger1"},
                 {"parameters", {{"pointerType", "touch"}}},
                 {"actions", actions}};
  // A single pointer source named "finger1"; Session::tap renames the copies it builds.
  return Json::array({finger});
}

void TouchAction::perform() {
  Json body = {{"actions", w3cActions()}};
  session_.execute("POST", "/actions", &body);
  // Cleared only after the server accepts the actions; if execute throws, the steps remain and a
  // later perform sends them again.
  steps_.clear();
}

// ----- session ------------------------------------------------------------

Session::Session(const Dict& desiredCaps, const std::string& endpoint) {
  std::string ep = endpoint;
  while (!ep.empty() && ep.back() == '/') ep.pop_back();
  connection_ = std::make_shared<Connection>(ep);
  Json legacy = Json::object();
  // The legacy desiredCapabilities keep the caller's names, while alwaysMatch gets the prefixed
  // W3C names beside a single empty firstMatch entry.
  for (const auto& [name, value] : desiredCaps) legacy[name] = toJson(value);
  Json body = {{"capabilities",
                {{"alwaysMatch", w3cCapabilities(desiredCaps)},
                 {"firstMatch", Json::array({Json::object()})}}},
               {"desiredCapabilities", legacy}};
  // Uses send rather than command because no session id exists yet.
  Json answer = connection_->send("POST", "/session", &body);
  // Legacy answers hold the session id at the top, W3C ones in the value.
  Json response = answer.contains("sessionId") ? answer : answer.value("value", Json::object());
  if (!response.is_object() || !response.contains("sessionId") ||
      !response["sessionId"].is_string()) {
    throw connection_->error("session not created", "the server's answer holds no session id");
  }
  connection_->sessionId = response["sessionId"].get<std::string>();
  // As the host's client decides: a W3C session has no status code beside
  // its session id.
  auto status = response.find("status");
  // A legacy answer carries a status (normally 0) beside the id and so sets w3c to false.
  connection_->w3c = status == response.end() || status->is_null();
  // Reads "capabilities" (W3C) first, then "value" (legacy). A result that is not a map leaves
  // capabilities_ empty.
  Json caps = response.contains("capabilities") ? response["capabilities"]
                                                : response.value("value", Json::object());
  Value capsValue = fromJson(caps);
  if (capsValue.isDict()) capabilities_ = capsValue.asDict();
}

Session::~Session() = default;
// Moving passes on the shared connection; Elements hold their own pointer to it, so they keep
// working.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

const std::string& Session::session_id() const { return connection_->sessionId; }
const std::string& Session::endpoint() const { return connection_->endpoint; }
bool Session::w3c() const { return connection_->w3c; }

Json Session::execute(const char* method, const std::string& suffix, const Json* body) {
  return connection_->command(method, suffix, body);
}

void Session::implicitly_wait(double seconds) {
  if (connection_->w3c) {
    // W3C wants integer milliseconds: 1.5 s gives 1500, and a fraction of a millisecond is cut off
    // (0.0005 s gives 0). The legacy body sends the unrounded double.
    Json body = {{"implicit", static_cast<long long>(seconds * 1000)}};
    execute("POST", "/timeouts", &body);
  } else {
    Json body = {{"ms", seconds * 1000}};
    execute("POST", "/timeouts/implicit_wait", &body);
  }
}

std::string Session::page_source() {
  Json v = execute("GET", "/source");
  if (!v.is_string()) throw connection_->error("unknown error", "the page source is not a text");
  return v.get<std::string>();
}

std::string Session::get_screenshot_as_png() {
  Json v = execute("GET", "/screenshot");
  // Checked right after the command, so the error names GET …/screenshot.
  if (!v.is_string()) throw connection_->error("unknown error", "the screenshot is not a text");
  std::string bytes;
  try {
    bytes = screenshotBytes(v.get<std::string>());
  } catch (WebDriverError& e) {
    e.locate(connection_->lastCommand, connection_->endpoint);
    throw;
  }
  // An answer that is no image of a kind the searches decode is a bad
  // answer of the server, refused where it comes in like any other.
  if (!declaredImageSize(bytes))
    throw connection_->error("unknown error",
                             "the screenshot is not an image that can be decoded (PNG, JPEG, BMP or WebP)");
  // An image far beyond any screen is refused where it comes in, before a
  // file holds it for a search to decode.
  refuseOversizeScreenshot(bytes, "the answer to " + connection_->lastCommand + " from the Appium server at " +
                                      connection_->endpoint);
  return bytes;
}

bool Session::get_screenshot_as_file(const std::string& path) {
  // A cut-off image must not pass for the screen (a full disk): callers
  // take a file at the path as the screenshot.
  return writeWholeFileOrNone(path, get_screenshot_as_png());
}

// Looks for the W3C key before "ELEMENT". Any value holding neither as a string raises an error
// quoting the whole JSON reference.
Element Session::wrap(const Json& ref) const {
  if (ref.is_object()) {
    for (const char* key : {kW3CElementKey, "ELEMENT"}) {
      auto it = ref.find(key);
      if (it != ref.end() && it->is_string()) {
        return Element(connection_, it->get<std::string>());
      }
    }
  }
  throw connection_->error("unknown error", "the server's answer is no element reference: " +
                                            ref.dump());
}

Element Session::find_element(const std::string& strategy, const std::string& value) {
  Json body = {{"using", strategy}, {"value", value}};
  return wrap(execute("POST", "/element", &body));
}

std::vector<Element> Session::find_elements(const std::string& strategy,
                                            const std::string& value) {
  Json body = {{"using", strategy}, {"value", value}};
  Json list = execute("POST", "/elements", &body);
  // An answer that is not a list fails, naming the /elements command.
  if (!list.is_array()) throw connection_->error("unknown error", "the found elements are no list");
  std::vector<Element> out;
  out.reserve(list.size());
  // Each reference is checked; a single bad entry fails the whole list.
  for (const Json& ref : list) out.push_back(wrap(ref));
  return out;
}

Element Session::find_element_by_id(const std::string& id) {
  return find_element("id", id);
}
Element Session::find_element_by_accessibility_id(const std::string& id) {
  return find_element("accessibility id", id);
}
Element Session::find_element_by_class_name(const std::string& name) {
  return find_element("class name", name);
}
std::vector<Element> Session::find_elements_by_id(const std::string& id) {
  return find_elements("id", id);
}
std::vector<Element> Session::find_elements_by_accessibility_id(const std::string& id) {
  return find_elements("accessibility id", id);
}
std::vector<Element> Session::find_elements_by_class_name(const std::string& name) {
  return find_elements("class name", name);
}

Element Session::active_element() {
  // W3C reads the focused element with GET; the legacy protocol asks with
  // POST.
  if (connection_->w3c) return wrap(execute("GET", "/element/active"));
  Json none = Json::object();
  return wrap(execute("POST", "/element/active", &none));
}

void Session::back() { execute("POST", "/back"); }

void Session::press_keycode(long long keycode) {
  Json body = {{"keycode", keycode}};
  execute("POST", "/appium/device/press_keycode", &body);
}

void Session::swipe(long long startX, long long startY, long long endX, long long endY,
                    long long durationMs) {
  // swipe(100,800,100,200,500) gives a move to (100,800), down, a 500 ms move to (100,200), and
  // up.
  TouchAction(*this).press(startX, startY).wait(durationMs).move_to(endX, endY).release()
      .perform();
}

void Session::tap(const std::vector<std::pair<long long, long long>>& positions,
                  std::optional<long long> durationMs) {
  // An empty list sends nothing.
  if (positions.empty()) return;
  Json fingers = Json::array();
  int n = 0;
  for (const auto& [x, y] : positions) {
    TouchAction one(*this);
    // A missing or zero duration becomes a tap, held for 100 ms. Any other duration becomes a long
    // press followed by a release.
    if (durationMs && *durationMs != 0) {
      one.long_press(x, y, *durationMs).release();
    } else {
      one.tap(x, y);
    }
    Json finger = one.w3cActions()[0];
    // Numbers the fingers finger1, finger2 and so on, so that each position is its own pointer
    // source in one actions request.
    finger["id"] = "finger" + std::to_string(++n);
    fingers.push_back(finger);
  }
  Json body = {{"actions", fingers}};
  execute("POST", "/actions", &body);
}

void Session::long_press(const Element& el, long long waitMs) {
  // The wait is not followed by a move, so it becomes a pause after the long press's own pause;
  // the still-open press is then lifted by the closing pointerUp.
  TouchAction(*this).long_press(el).wait(waitMs).perform();
}

// Sends straight to the session path rather than through command; the connection keeps its session
// id afterwards.
void Session::quit() { connection_->send("DELETE", "/session/" + connection_->sessionId, nullptr); }

std::string Session::repr() const {
  // Shows only the session id.
  return "<appium.webdriver.webdriver.WebDriver (session=\"" + connection_->sessionId + "\")>";
}

}  // namespace webdriver
}  // namespace brannic
