#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/values/errors.h"
#include "platform/os/process.h"
#include "platform/services/store.h"
#include "platform/values/value_json.h"

namespace fs = std::filesystem;

namespace brannic {
namespace {

fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("brannic-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(Store, WritesReplacesAndReopensWithOrderKept) {
  fs::path dir = tempDir("store");
  std::string path = (dir / "testOldVersion.db").string();
  Dict step{{"handle", "driver.back()"}, {"widget", Dict{{"y", 2}, {"x", 1}}}, {"sIndex", 0},
            {"needRepair", true}, {"ratio", 0.5}, {"none", Value()}};
  {
    Store s(path);
    s.put("testCaseList", List{Value(List{step})});
    step.set("sIndex", 3);
    s.put("testCaseList", List{Value(List{step})});
    s.close();
  }
  Store again(path);
  EXPECT_THAT(again.keys(), ::testing::ElementsAre("testCaseList"));
  auto v = again.get("testCaseList");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->repr(),
            "[[{'handle': 'driver.back()', 'widget': {'y': 2, 'x': 1}, 'sIndex': 3, 'needRepair': True, "
            "'ratio': 0.5, 'none': None}]]");
  EXPECT_FALSE(again.get("other").has_value());
  fs::remove_all(dir);
}

TEST(Store, AFileThatIsNotAStoreIsRefusedAndKept) {
  fs::path dir = tempDir("notstore");
  std::string path = (dir / "repaired.db").string();
  { std::ofstream(path) << "this is a text file, not a database\n"; }
  EXPECT_THROW(Store{path}, OSError);
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "this is a text file, not a database");
  fs::remove_all(dir);
}

TEST(JsonValues, IntegersKeepTheirValueOrAreRefused) {
  EXPECT_EQ(fromJson(Json::parse("9223372036854775807")).repr(), "9223372036854775807");
  EXPECT_EQ(fromJson(Json::parse("-9223372036854775808")).repr(), "-9223372036854775808");
  // One past the largest signed value: refused, never wrapped to a negative.
  EXPECT_THROW(fromJson(Json::parse("9223372036854775808")), ValueError);
  EXPECT_THROW(fromJson(Json::parse("{\"x\": [18446744073709551615]}")), ValueError);
}

TEST(Process, ArgumentsStayWholeAndNothingRunsThroughAShell) {
  fs::path dir = tempDir("proc");
  fs::path marker = dir / "pwned";
  std::vector<std::string> lines;
  std::string tricky = "a b; touch " + marker.string() + " $(id) `x` 'q'";
  int rc = runStreaming({"printf", "%s\\n%s", tricky, "last"},
                        [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(rc, 0);
  EXPECT_THAT(lines, ::testing::ElementsAre(tricky + "\n", "last"));
  EXPECT_FALSE(fs::exists(marker));
  fs::remove_all(dir);
}

TEST(Process, ExitCodeAndMissingProgram) {
  EXPECT_EQ(runAndWait({"sh", "-c", "echo out; exit 3"}).exitCode, 3);
  EXPECT_EQ(runAndWait({"sh", "-c", "echo out; exit 3"}).output, "out\n");
  try {
    runAndWait({"brannic-no-such-program"});
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("brannic-no-such-program"));
  }
}

}  // namespace
}  // namespace brannic
