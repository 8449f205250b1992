#include "platform/values/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace brannic {
namespace {

// Every error kind names the host type the caller sees it as, also when it
// is caught as the base class (texts such as "# not repaired: line 12:
// ValueError: ..." are built from the base).
TEST(Errors, EachKindNamesItsHostType) {
  struct Case {
    std::function<void()> raise;
    const char* hostType;
  };
  const Case cases[] = {
      {[] { throw RuntimeError("r"); }, "RuntimeError"},
      {[] { throw ValueError("v"); }, "ValueError"},
      {[] { throw TypeError("t"); }, "TypeError"},
      {[] { throw AssertionError(); }, "AssertionError"},
      {[] { throw IndexError("i"); }, "IndexError"},
      {[] { throw KeyError("k"); }, "KeyError"},
      {[] { throw OSError("o"); }, "OSError"},
      {[] { throw OverflowError("o"); }, "OverflowError"},
      {[] { throw UnicodeDecodeError("u"); }, "UnicodeDecodeError"},
      {[] { throw XmlParseError("x"); }, "ParseError"},
      {[] { throw AttributeError("a"); }, "AttributeError"},
      {[] { throw http::HttpError(http::Failure::TimedOut, "h"); }, "OSError"},
      {[] { throw webdriver::WebDriverError("no such element", "m"); }, "WebDriverException"},
      {[] { throw webdriver::WebDriverConnectionError("http://e", "GET /status", "d"); },
       "WebDriverConnectionError"},
      {[] { throw OcrError("o"); }, "RuntimeError"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing raised for " << c.hostType;
    } catch (const Error& e) {
      EXPECT_STREQ(e.hostType(), c.hostType) << e.what();
    }
  }
}

// A failed connection's number is the OSError's own: a caller that catches
// the failure as an OSError reads the same number and reason as one that
// catches it as what it is.
TEST(Errors, AnHttpFailureKeepsItsNumberAsAnOSError) {
  struct Case {
    int errnum;
    const char* reason;
  };
  for (const Case& c : {Case{ECONNREFUSED, std::strerror(ECONNREFUSED)}, Case{0, ""}}) {
    SCOPED_TRACE(c.errnum);
    try {
      throw http::HttpError(http::Failure::Unreachable, "Couldn't connect to server", 0, c.errnum);
    } catch (const OSError& e) {
      EXPECT_EQ(e.errnum(), c.errnum);
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_STREQ(e.what(), "Couldn't connect to server");
      EXPECT_EQ(dynamic_cast<const http::HttpError&>(e).errnum(), c.errnum);
    }
  }
}

}  // namespace
}  // namespace brannic
