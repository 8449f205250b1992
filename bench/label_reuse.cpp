// The screen labeller (`ImageLabel::getXmlLabel`) on 500 recorded steps
// over 100 distinct screens whose leaves carry their own texts, against the
// in-run reference: 500 comparisons of prepared pages (each step's page
// against its own screen's, `XmlProcess::isPreparedMatch`), the work that no
// labeller can avoid.
//
// Counters:
//   x_reference   labeller time / reference time (medians of interleaved
//                 runs on the same inputs)
//   comparisons   page comparisons the labeller asked for
//   by_bound      of those, settled without pairing (reuse only)
//   prepared      pages parsed and annotated (reuse only)
//   same_numbers  1 when every step got the screen number of the run
//                 without reuse
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hierarchy/prepared_page.h"
#include "hierarchy/xml_process.h"
#include "recording/image_label.h"

namespace {

using namespace brannic;

constexpr int kScreens = 100;
constexpr int kSteps = 500;

std::string leaf(const std::string& cls, int index, const std::string& id, const std::string& text,
                 const std::string& desc, int x1, int y1, int x2, int y2) {
  return "<" + cls + " index=\"" + std::to_string(index) + "\" package=\"com.example.app\" class=\"" + cls +
         "\" text=\"" + text + "\" resource-id=\"com.example.app:id/" + id +
         "\" checkable=\"false\" checked=\"false\" clickable=\"true\" enabled=\"true\" focusable=\"true\" "
         "focused=\"false\" long-clickable=\"false\" password=\"false\" scrollable=\"false\" selected=\"false\" "
         "bounds=\"[" + std::to_string(x1) + "," + std::to_string(y1) + "][" + std::to_string(x2) + "," +
         std::to_string(y2) + "]\" displayed=\"true\" content-desc=\"" + desc + "\" />";
}

// Screen k: a toolbar shared by all screens (back button, title), a list of
// four rows whose title ids repeat, and a form of fields with ids and texts
// of its own. `typed` replaces the text of the first field (a step recorded
// after typing).
std::string screenText(int k, const std::string& typed) {
  // In brackets, so that no screen's texts contain another's ("3" is in
  // "13", "(3)" is not in "(13)").
  const std::string ks = "(" + std::to_string(k) + ")";
  std::string xml =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
      "<hierarchy index=\"0\" class=\"hierarchy\" rotation=\"0\" width=\"1080\" height=\"2280\">"
      "<android.widget.FrameLayout index=\"0\" package=\"com.example.app\" class=\"android.widget.FrameLayout\" "
      "text=\"\" resource-id=\"\" content-desc=\"\" bounds=\"[0,0][1080,2280]\">"
      "<android.view.ViewGroup index=\"0\" package=\"com.example.app\" class=\"android.view.ViewGroup\" "
      "text=\"\" resource-id=\"com.example.app:id/toolbar\" content-desc=\"\" bounds=\"[0,63][1080,210]\">";
  xml += leaf("android.widget.ImageButton", 0, "back", "", "Navigate up", 0, 63, 147, 210);
  xml += leaf("android.widget.TextView", 1, "title", "Screen " + ks, "Screen " + ks, 189, 103, 800, 170);
  xml += "</android.view.ViewGroup>";
  xml += "<androidx.recyclerview.widget.RecyclerView index=\"1\" package=\"com.example.app\" "
         "class=\"androidx.recyclerview.widget.RecyclerView\" text=\"\" resource-id=\"com.example.app:id/list\" "
         "content-desc=\"\" bounds=\"[0,210][1080,1010]\">";
  for (int r = 0; r < 4; ++r) {
    const int top = 210 + 200 * r;
    const std::string rs = std::to_string(r);
    xml += "<android.widget.LinearLayout index=\"" + rs +
           "\" package=\"com.example.app\" class=\"android.widget.LinearLayout\" text=\"\" "
           "resource-id=\"com.example.app:id/row\" content-desc=\"\" bounds=\"[0," +
           std::to_string(top) + "][1080," + std::to_string(top + 200) + "]\">";
    xml += leaf("android.widget.TextView", 0, "row_title", "Item " + ks + "." + rs, "Item " + ks + "." + rs, 40,
                top + 20, 700, top + 100);
    xml += leaf("android.widget.TextView", 1, "row_detail_" + std::to_string(k) + "_" + rs, "Detail " + ks + "/" + rs,
                "Detail " + ks + "/" + rs, 40, top + 110, 700, top + 180);
    xml += "</android.widget.LinearLayout>";
  }
  xml += "</androidx.recyclerview.widget.RecyclerView>";
  for (int f = 0; f < 10; ++f) {
    const int top = 1030 + 120 * f;
    const std::string name = "Field " + ks + "_" + std::to_string(f);
    const std::string text = (f == 0 && !typed.empty()) ? typed : name;
    xml += leaf(f % 2 ? "android.widget.EditText" : "android.widget.Button", 2 + f,
                "field_" + std::to_string(k) + "_" + std::to_string(f), text, name, 40, top, 1040, top + 100);
  }
  return xml + "</android.widget.FrameLayout></hierarchy>";
}

struct Recording {
  std::vector<std::string> screens;  // canonical text per screen
  std::vector<int> stepScreen;       // the screen each step shows
  std::vector<std::string> stepText;
};

const Recording& recording() {
  static const Recording r = [] {
    Recording rec;
    for (int k = 0; k < kScreens; ++k) rec.screens.push_back(screenText(k, ""));
    std::mt19937 rng(2024);
    // Every screen is met, in a shuffled order, then steps revisit screens
    // at random; half of the steps show the screen after typing.
    std::vector<int> order(kScreens);
    for (int k = 0; k < kScreens; ++k) order[static_cast<std::size_t>(k)] = k;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < kSteps; ++i) {
      int s = i < kScreens ? order[static_cast<std::size_t>(i)] : static_cast<int>(rng() % kScreens);
      rec.stepScreen.push_back(s);
      rec.stepText.push_back(rng() % 2 ? rec.screens[static_cast<std::size_t>(s)]
                                       : screenText(s, "typed " + std::to_string(i)));
    }
    return rec;
  }();
  return r;
}

// The steps as 10 test cases of 50 steps, each call a new list.
List makeTestCases() {
  const Recording& rec = recording();
  List tcl;
  for (int t = 0; t < 10; ++t) {
    List tc;
    for (int i = 0; i < 50; ++i) {
      std::size_t n = static_cast<std::size_t>(t * 50 + i);
      tc.append(Dict{{"handle", "el = driver.find_element_by_id('com.example.app:id/field_" +
                                    std::to_string(rec.stepScreen[n]) + "_1')"},
                     {"sIndex", 0},
                     {"xml", rec.stepText[n]}});
    }
    tcl.append(tc);
  }
  return tcl;
}

std::vector<std::int64_t> numbers(const List& tcl) {
  std::vector<std::int64_t> out;
  for (const Value& tc : tcl)
    for (const Value& s : tc.asList()) out.push_back(s.asDict().get("sIndex").asInt());
  return out;
}

// Comparisons a labelling made: a step that got known screen n compared
// with screens 1..n, a step that opened a new screen with all known ones.
std::size_t comparisonsOf(const std::vector<std::int64_t>& nums) {
  std::size_t total = 0;
  std::int64_t known = 0;
  for (std::int64_t n : nums) {
    if (n > known) {
      total += static_cast<std::size_t>(known);
      known = n;
    } else {
      total += static_cast<std::size_t>(n);
    }
  }
  return total;
}

const std::vector<std::int64_t>& uncachedNumbers() {
  static const std::vector<std::int64_t> n = [] {
    List copy = makeTestCases();
    ImageLabel label(copy);
    label.reusePreparedPages = false;
    label.getXmlLabel();
    return numbers(copy);
  }();
  return n;
}

// The reference: every step's prepared page against its own screen's.
struct Reference {
  std::vector<std::unique_ptr<PreparedPage>> screens, steps;
  Reference() {
    const Recording& rec = recording();
    for (const std::string& s : rec.screens) screens.push_back(std::make_unique<PreparedPage>(s));
    for (const std::string& s : rec.stepText) steps.push_back(std::make_unique<PreparedPage>(s));
  }
  double run() const {
    auto t0 = std::chrono::steady_clock::now();
    std::size_t matched = 0;
    XmlProcess xp;
    for (std::size_t i = 0; i < steps.size(); ++i)
      matched += xp.isPreparedMatch(*screens[static_cast<std::size_t>(recording().stepScreen[i])], *steps[i],
                                    false, true, 1)
                     .isMatchedTwoChildList;
    benchmark::DoNotOptimize(matched);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void runLabeller(benchmark::State& state, bool reuse) {
  static const Reference reference;
  List tcl = makeTestCases();
  std::vector<double> labelTimes, refTimes;
  std::vector<std::int64_t> got;
  for (auto _ : state) {
    state.PauseTiming();
    refTimes.push_back(reference.run());
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    ImageLabel label(tcl);
    label.reusePreparedPages = reuse;
    label.getXmlLabel();
    labelTimes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    got = numbers(tcl);
    state.ResumeTiming();
  }
  state.counters["x_reference"] = median(labelTimes) / median(refTimes);
  state.counters["reference_ms"] = median(refTimes) * 1e3;
  state.counters["comparisons"] = static_cast<double>(comparisonsOf(got));
  state.counters["same_numbers"] = got == uncachedNumbers() ? 1 : 0;
  if (reuse) {
    // One more labelling through the cache alone, for its counts.
    PreparedPageCache pages;
    Dict bridge;
    std::int64_t next = 0;
    for (const std::string& text : recording().stepText) {
      bool known = false;
      for (const auto& [screen, number] : bridge)
        if (pages.isMatch(screen, text, false, true, 1)) {
          known = true;
          break;
        }
      if (!known) bridge.set(text, ++next);
    }
    state.counters["by_bound"] = static_cast<double>(pages.counts().settledByBound);
    state.counters["prepared"] = static_cast<double>(pages.counts().prepared);
  }
  if (got != uncachedNumbers()) state.SkipWithError("the labeller's numbers differ from the run without reuse");
}

void BM_LabellerPreparedPages(benchmark::State& state) { runLabeller(state, true); }
// Five labellings make one repetition's time and its medians against the
// reference; the repetitions (a compare asks for several) give the samples.
BENCHMARK(BM_LabellerPreparedPages)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LabellerParsingEveryComparison(benchmark::State& state) { runLabeller(state, false); }
// A labelling takes two seconds or more: one per repetition, four
// repetitions, so that a compare, which drops the first (the process's cold
// caches and heap), still has three warm samples to keep the fastest of.
BENCHMARK(BM_LabellerParsingEveryComparison)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(4);

}  // namespace
