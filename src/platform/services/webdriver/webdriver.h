// WebDriver client for the Appium server that drives the Android device.
//
// The recorder and the repairer do all device work through one `Session`:
// it is opened from the job's `DesiredCaps` map at the Appium endpoint, finds
// elements, acts on them and on the device, and is quit explicitly. The
// method names are those of the Appium Python client that the test scripts
// use (`find_element_by_id`, `press_keycode`, `get_screenshot_as_file`, ...),
// and so are the results the system reads (`location()` is {x, y},
// `size()` is {height, width}).
//
// Example:
//   webdriver::Session driver(desiredCaps);  // at appiumEndpoint()
//   driver.implicitly_wait(20);
//   webdriver::Element ok = driver.find_element_by_id("org.example:id/ok");
//   Dict where = ok.location();               // {'x': 40, 'y': 200}
//   ok.click();
//   driver.long_press(driver.find_elements_by_class_name("android.widget.TextView")[1],
//                     10000);
//   driver.get_screenshot_as_file("01.png");
//   driver.quit();
//
// Protocol. Session creation sends the capabilities twice, as W3C
// `capabilities.alwaysMatch` (names outside the W3C standard set get the
// "appium:" prefix) and as legacy `desiredCapabilities`, so that current and
// older Appium servers accept it. The session then speaks the W3C routes,
// or the legacy ones (implicit wait, element location and size) when the
// server answered in the legacy form. Gestures (tap, swipe, long press) are
// always W3C pointer actions with a touch pointer, which both kinds of
// server accept.
//
// Errors (declared in platform/values/errors.h). An error answer of the server
// becomes `WebDriverError`, carrying the W3C error name ("no such element",
// "stale element reference", "invalid session id", "unknown command", ...),
// the server's message, the
// HTTP status, the command ("POST /session/1/element") and the endpoint;
// answers in the legacy form have their status code turned into that name.
// A server that cannot be reached (nothing listening) is a
// `WebDriverConnectionError` that names the endpoint and the command and
// keeps the system's error number; one that took the request and gave no
// complete answer (none within the limit, a connection closed before or in
// the middle of it) is one too, marked `reached()`. A request that changes
// the device (every POST and DELETE) is never sent twice by the transport:
// a lost answer ends it with that error. An answer that is no JSON object,
// nests absurdly deep or exceeds `kMaxAnswerBytes` is a `WebDriverError`
// "unknown error" naming the command; one that is not UTF-8 is a
// `UnicodeDecodeError` (the host decoder's span and reason, naming the
// command), as is a request text that is not UTF-8 (then nothing is sent).
// A lone UTF-16 surrogate escape in an answer reads as U+FFFD.
//
// Lifetime. A `Session` object is not quit when destroyed: the device
// session stays open until `quit()` is called, as with the host's client
// (the repair run relies on open sessions surviving). A `Session` can be
// moved (e.g. to replace the driver after a restart), not copied. An
// `Element` is a small value that can be copied and kept freely: it holds
// its session's connection on its own, so it outlives the `Session` object;
// an element used after its session was quit gets the server's error
// (Appium answers "invalid session id"), and one whose screen is no longer
// shown "stale element reference".
//
// Waits. The client itself never sleeps; the implicit wait and the duration
// of a long press are carried out by the server.
//
// Thread safety: one session may be used from several threads; requests are
// sent one at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/values/errors.h"
#include "platform/values/value.h"
#include "platform/values/value_json.h"

namespace brannic {
namespace webdriver {

// The endpoint the system talks to, "http://127.0.0.1:4723/wd/hub", unless
// the environment setting BRANNIC_APPIUM_URL gives another (a trailing "/"
// is dropped). Read at every call; in a job, the value fixed when it
// started (platform/os/settings.h).
inline constexpr const char* kDefaultAppiumEndpoint = "http://127.0.0.1:4723/wd/hub";
std::string appiumEndpoint();

// The largest answer the client accepts (a screenshot of a large screen is a
// few tens of MiB of Base64); a larger one is refused with WebDriverError
// "unknown error" instead of growing without bound.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{128} << 20;

namespace detail {
struct Connection;
}

class Session;

// A live element of the device's current screen, as found by a `Session`.
// Two finds of the same widget give elements with the same `id()`; == compares
// ids, like the host client's ==.
class Element {
 public:
  Element(std::shared_ptr<detail::Connection> connection, std::string id);

  // The server's element id.
  const std::string& id() const { return id_; }
  bool operator==(const Element& other) const { return id_ == other.id_; }
  bool operator!=(const Element& other) const { return id_ != other.id_; }

  // {'x': int, 'y': int}: the top-left corner, each coordinate rounded to an
  // integer (half to even) as the host client does.
  Dict location() const;
  // {'height': h, 'width': w} as the server reports them (int or real).
  Dict size() const;
  // {'x', 'y', 'width', 'height'} as the server reports them.
  Dict rect() const;

  void click() const;
  // Empties an editable field.
  void clear() const;
  // Types `text` into the element (the device replaces the field's text).
  void send_keys(const std::string& text) const;

  // The element's text.
  std::string text() const;
  // An attribute of the element (UiAutomator2 names: "checked",
  // "resource-id", "content-desc", "bounds", ...); None when the server has
  // no value for it.
  Value get_attribute(const std::string& name) const;

  // <appium.webdriver.webelement.WebElement (session="...", element="...")>
  std::string repr() const;

 private:
  Json command(const char* method, const std::string& suffix, const Json* body) const;

  std::shared_ptr<detail::Connection> connection_;
  std::string id_;
};

// A touch gesture built step by step and sent as one W3C pointer action
// sequence by `perform()`, with the legacy chain's meaning:
//   TouchAction(session).long_press(el).wait(10000).perform();
// press/long_press put the finger down (long_press holds it `durationMs`),
// wait holds it (a wait right before move_to becomes the move's duration),
// move_to moves it, release lifts it, tap is a short press and release.
// A chain that ends with the finger still down is released by perform(), as
// Appium does with a legacy touch chain. Each call returns the chain.
class TouchAction {
 public:
  explicit TouchAction(Session& session);

  TouchAction& press(const Element& el);
  TouchAction& press(long long x, long long y);
  TouchAction& long_press(const Element& el, long long durationMs = 1000);
  TouchAction& long_press(long long x, long long y, long long durationMs = 1000);
  TouchAction& tap(const Element& el);
  TouchAction& tap(long long x, long long y);
  TouchAction& wait(long long ms);
  TouchAction& move_to(const Element& el);
  TouchAction& move_to(long long x, long long y);
  TouchAction& release();
  void perform();

  // The W3C "actions" array perform() would send (for tests and logging).
  Json w3cActions() const;

 private:
  struct Step {
    enum Kind { Press, LongPress, Tap, Wait, MoveTo, Release } kind;
    std::string element;  // empty: the point (x, y) of the viewport
    long long x = 0;
    long long y = 0;
    long long ms = 0;
  };
  Session& session_;
  std::vector<Step> steps_;
};

// One WebDriver session on the Appium server (the host's `webdriver.Remote`).
class Session {
 public:
  // Opens a session at `endpoint` with `desiredCaps` (the map is read, not
  // kept). The device installs and starts the app the capabilities name.
  // WebDriverError (e.g. "session not created") or WebDriverConnectionError.
  explicit Session(const Dict& desiredCaps, const std::string& endpoint = appiumEndpoint());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  const std::string& session_id() const;
  const std::string& endpoint() const;
  // Whether the server answered in the W3C form.
  bool w3c() const;
  // The capabilities the server returned for the session.
  const Dict& capabilities() const { return capabilities_; }

  // Element lookups of the session wait up to `seconds` for the element
  // (the server waits, not the client).
  void implicitly_wait(double seconds);
  // The UI hierarchy dump of the current screen.
  std::string page_source();
  // The current screen as PNG bytes. WebDriverError (naming the command
  // and the server) when they are no image of a kind the searches decode
  // (PNG, JPEG, BMP, WebP: its header is read); ValueError, naming the
  // command and the server, when they declare an image beyond the
  // screenshot bound (platform/services/screenshot_decode.h).
  std::string get_screenshot_as_png();
  // Writes a PNG of the current screen to `path`. Returns false, as the host
  // client does, when the file cannot be written (a file cut short is
  // removed, so a file at `path` after true is the whole image); server
  // errors throw.
  bool get_screenshot_as_file(const std::string& path);

  // One element; WebDriverError "no such element" when there is none.
  Element find_element_by_id(const std::string& id);
  Element find_element_by_accessibility_id(const std::string& id);
  Element find_element_by_class_name(const std::string& name);
  // Every matching element in page order (possibly none).
  std::vector<Element> find_elements_by_id(const std::string& id);
  std::vector<Element> find_elements_by_accessibility_id(const std::string& id);
  std::vector<Element> find_elements_by_class_name(const std::string& name);
  // The same with any locator strategy ("id", "accessibility id",
  // "class name", "xpath", ...).
  Element find_element(const std::string& strategy, const std::string& value);
  std::vector<Element> find_elements(const std::string& strategy, const std::string& value);
  // The element that has the input focus (the host's
  // `switch_to.active_element`); WebDriverError "no such element" when no
  // element has it.
  Element active_element();

  // The device's back key.
  void back();
  // Presses an Android key code (4 is BACK, 66 ENTER, ...).
  void press_keycode(long long keycode);
  // A swipe from (startX, startY) to (endX, endY) taking `durationMs`
  // (the host client's press, wait(duration), move_to, release).
  void swipe(long long startX, long long startY, long long endX, long long endY,
             long long durationMs = 0);
  // A tap with one finger per position; with a duration each finger is held
  // that long (a long press).
  void tap(const std::vector<std::pair<long long, long long>>& positions,
           std::optional<long long> durationMs = std::nullopt);
  // The long press of the test scripts: TouchAction long_press(el),
  // wait(waitMs), perform.
  void long_press(const Element& el, long long waitMs = 10000);
  // Ends the session on the server.
  void quit();

  // Sends one command of this session: `suffix` is the route after
  // "/session/<id>" (e.g. "/window/rect"), `body` the JSON body of a POST
  // (nullptr: none). Returns the answer's value.
  Json execute(const char* method, const std::string& suffix, const Json* body = nullptr);

  // <appium.webdriver.webdriver.WebDriver (session="...")>
  std::string repr() const;

 private:
  Element wrap(const Json& ref) const;

  std::shared_ptr<detail::Connection> connection_;
  Dict capabilities_;
};

// The W3C form of a capability map: names outside the W3C standard set get
// the "appium:" prefix (names that already hold a ":" are kept). Exposed for
// tests.
Json w3cCapabilities(const Dict& desiredCaps);

// Reads one answer of the server as every command does: the answer's JSON
// object (an empty body is an empty object). WebDriverError for an error
// answer or a body that is not a JSON object or nests deeper than 256
// levels; UnicodeDecodeError for a body that is not UTF-8. Exposed for tests
// and fuzzing.
Json decodeAnswer(long httpStatus, const std::string& body, const char* method,
                  const std::string& path);

}  // namespace webdriver
}  // namespace brannic
