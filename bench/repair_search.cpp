// Time of one step's candidate search on the hierarchy road
// (`RepairV5::obtain_candidate_this_time`: read both screenshots, parse and
// compare both pages, feed the global candidate store, look the recorded
// widget up and choose the candidate) on generated page sources of about
// 1,000 elements, against the page comparison alone on the same pair
// (`XmlProcess::isXmlMatch`, the reference measured in the same run). OCR
// plays no part on this road; the keypoint ranking is switched off so that
// the figure is the hierarchy road's own.
//   * sure: the recorded widget (the toolbar's search button) has a sure
//     partner;
//   * possible: the recorded widget is an old leaf with several possible
//     partners (the first such leaf of the page match).
// (Generated pages leave no old leaf without any partner: an empty text or
// description is a cue shared with most leaves.)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "hierarchy/xml_process.h"
#include "platform/console.h"
#include "repair/repair_v5.h"

namespace {

using namespace brannic;

struct Element {
  std::string cls, rid, text, desc;
  int x1, y1, x2, y2;
  std::vector<Element> kids;
};

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

void write(const Element& e, int index, std::string& out) {
  out += "<" + e.cls + " index=\"" + std::to_string(index) + "\" package=\"com.example.shop\" class=\"" + e.cls +
         "\" text=\"" + escape(e.text) + "\" resource-id=\"" + e.rid +
         "\" checkable=\"false\" checked=\"false\" clickable=\"true\" enabled=\"true\" focusable=\"true\" "
         "focused=\"false\" long-clickable=\"false\" password=\"false\" scrollable=\"false\" selected=\"false\" "
         "bounds=\"[" + std::to_string(e.x1) + "," + std::to_string(e.y1) + "][" + std::to_string(e.x2) + "," +
         std::to_string(e.y2) + "]\" displayed=\"true\" content-desc=\"" + escape(e.desc) + "\"";
  if (e.kids.empty()) {
    out += " />";
    return;
  }
  out += ">";
  for (std::size_t i = 0; i < e.kids.size(); ++i) write(e.kids[i], static_cast<int>(i), out);
  out += "</" + e.cls + ">";
}

int countOf(const Element& e) {
  int n = 1;
  for (const auto& k : e.kids) n += countOf(k);
  return n;
}

const std::string kId = "com.example.shop:id/";

// One list item: an icon, a title, a price and a button.
Element item(int list, int i, int top, std::mt19937& rng) {
  Element it{"android.widget.LinearLayout", kId + "item", "", "", 0, top, 1080, top + 200, {}};
  it.kids.push_back({"android.widget.ImageView", kId + "icon", "", "", 24, top + 24, 176, top + 176, {}});
  it.kids.push_back({"android.widget.TextView", kId + "title", "Product " + std::to_string(list) + "-" +
                     std::to_string(i), "", 200, top + 24, 800, top + 100, {}});
  it.kids.push_back({"android.widget.TextView", kId + "price", std::to_string(rng() % 500) + ".99 EUR", "", 200,
                     top + 110, 600, top + 176, {}});
  it.kids.push_back({"android.widget.ImageButton", kId + "add", "", "Add to cart", 900, top + 60, 1040, top + 140, {}});
  return it;
}

// A form section: labels, fields and a button with unique ids.
Element form(int s, int top) {
  Element f{"android.widget.LinearLayout", kId + "form" + std::to_string(s), "", "", 0, top, 1080, top + 600, {}};
  for (int k = 0; k < 3; ++k) {
    int y = top + 20 + 180 * k;
    std::string key = std::to_string(s) + "_" + std::to_string(k);
    f.kids.push_back({"android.widget.TextView", kId + "label" + key, "Field " + key, "", 24, y, 400, y + 60, {}});
    f.kids.push_back({"android.widget.EditText", kId + "input" + key, "", "", 24, y + 70, 1056, y + 160, {}});
  }
  f.kids.push_back({"android.widget.Button", kId + "submit" + std::to_string(s), "Save " + std::to_string(s), "", 700,
                    top + 540, 1056, top + 600, {}});
  return f;
}

Element makePage(int target, unsigned seed) {
  std::mt19937 rng(seed);
  Element root{"android.widget.FrameLayout", "", "", "", 0, 0, 1080, 2280, {}};
  Element content{"android.widget.LinearLayout", "com.example.shop:id/content", "", "", 0, 63, 1080, 2280, {}};
  Element bar{"android.view.ViewGroup", kId + "toolbar", "", "", 0, 63, 1080, 210, {}};
  bar.kids.push_back({"android.widget.TextView", "", "Shop", "", 42, 103, 400, 170, {}});
  bar.kids.push_back({"android.widget.ImageButton", kId + "search", "", "Search", 912, 73, 1038, 199, {}});
  content.kids.push_back(bar);
  int count = 4 + static_cast<int>(bar.kids.size());
  int top = 210, section = 0;
  while (count < target) {
    if (section % 3 == 2) {
      Element f = form(section, top);
      count += countOf(f);
      content.kids.push_back(std::move(f));
      top += 600;
    } else {
      Element list{"android.support.v7.widget.RecyclerView", kId + "list" + std::to_string(section), "", "", 0, top,
                   1080, top, {}};
      ++count;
      for (int i = 0; i < 12 && count < target; ++i) {
        Element it = item(section, i, list.y2, rng);
        count += countOf(it);
        list.y2 += 200;
        list.kids.push_back(std::move(it));
      }
      top = list.y2;
      content.kids.push_back(std::move(list));
    }
    ++section;
  }
  root.kids.push_back(std::move(content));
  return root;
}

// The app's next version: some texts and ids change, some elements move,
// some list items go and new ones come.
void mutate(Element& e, std::mt19937& rng) {
  for (auto& k : e.kids) mutate(k, rng);
  if (!e.text.empty() && rng() % 10 == 0) e.text += " (new)";
  if (!e.rid.empty() && rng() % 20 == 0) e.rid += "_v2";
  if (rng() % 10 == 0) {
    e.y1 += 10;
    e.y2 += 10;
  }
  if (e.cls == "android.support.v7.widget.RecyclerView" && e.kids.size() > 2) {
    if (rng() % 2 == 0) e.kids.erase(e.kids.begin() + static_cast<long>(rng() % e.kids.size()));
    if (rng() % 2 == 0) {
      Element extra = e.kids.back();
      extra.kids[1].text = "New product " + std::to_string(rng() % 1000);
      e.kids.push_back(extra);
    }
  }
}

std::string source(const Element& e) {
  std::string out =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
      "<hierarchy index=\"0\" class=\"hierarchy\" rotation=\"0\" width=\"1080\" height=\"2280\">";
  write(e, 0, out);
  return out + "</hierarchy>";
}


struct Fixture {
  std::filesystem::path dir;
  std::string oldXml, newXml;
  std::unique_ptr<RepairV5> repairer;
  Dict sureWidget{{"x", 912}, {"y", 73}, {"w", 126}, {"h", 126}};
  std::optional<Dict> possibleWidget;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("brannic-bench-search-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "out" / "app");
    Element oldPage = makePage(1000, 7);
    Element newPage = oldPage;
    std::mt19937 rng(11);
    mutate(newPage, rng);
    oldXml = source(oldPage);
    newXml = source(newPage);
    {
      XmlProcess xp;
      PageMatchResult r = xp.isXmlMatch(oldXml, newXml, false, true, 0.5);
      auto rectOf = [](const NodeRef& n) {
        Dict d;
        for (const char* k : {"x", "y", "w", "h"}) d[k] = n->get(k).toValue();
        return d;
      };
      for (const auto& entry : r.possibleMatchPair) {
        if (entry.second.size() > 1) {
          possibleWidget = rectOf(entry.first);
          break;
        }
      }
    }
    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(2280, 1080, CV_8UC3, cv::Scalar(250, 250, 250)), png);
    for (const char* name : {"old.png", "new.png"}) {
      FILE* f = std::fopen((dir / name).c_str(), "wb");
      std::fwrite(png.data(), 1, png.size(), f);
      std::fclose(f);
    }
    repairer = std::make_unique<RepairV5>(List(), (dir / "out/app/repairedScript.py").string(), Dict(), "app",
                                          (dir / "out").string(), Dict(), true);
    // The progress lines are not part of the figure.
    setConsoleSink([](const std::string&) {});
  }
  ~Fixture() {
    setConsoleSink(nullptr);
    std::filesystem::remove_all(dir);
  }
  Dict step(const Dict& widget) const {
    return Dict{{"handle", "el = driver.find_element_by_id('com.example.shop:id/search')"},
                {"widget", widget.copy()},
                {"screenshotPathInit", (dir / "old.png").string()},
                {"screenshotPath", (dir / "new.png").string()},
                {"sIndex", 1},
                {"needRepair", true}};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PageComparisonReference(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    XmlProcess xp;
    PageMatchResult r = xp.isXmlMatch(f.oldXml, f.newXml, false, true, 0.5);
    benchmark::DoNotOptimize(&r);
  }
}
BENCHMARK(BM_PageComparisonReference)->Unit(benchmark::kMillisecond);

void searchOnce(benchmark::State& state, const std::optional<Dict>& widget, const char* expectedType) {
  Fixture& f = fixture();
  if (!widget) {
    state.SkipWithError("the generated page pair has no such leaf");
    return;
  }
  std::string type;
  for (auto _ : state) {
    Dict s = f.step(*widget);
    StepMatchResult r = f.repairer->obtain_candidate_this_time(s, 0, f.oldXml, f.newXml, false, true, Value(), false);
    type = r.matchedType;
    benchmark::DoNotOptimize(&r);
  }
  if (type != expectedType) state.SkipWithError(("unexpected match type " + type).c_str());
}

void BM_StepSearchSure(benchmark::State& state) { searchOnce(state, fixture().sureWidget, "isSureMatch"); }
BENCHMARK(BM_StepSearchSure)->Unit(benchmark::kMillisecond);

void BM_StepSearchPossible(benchmark::State& state) {
  searchOnce(state, fixture().possibleWidget, "isPossibleMatch");
}
BENCHMARK(BM_StepSearchPossible)->Unit(benchmark::kMillisecond);


}  // namespace

// Prints each search's time against the page comparison's (target: a step's
// search under 50 ms).
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ref = reporter.ms["BM_PageComparisonReference"];
  for (const char* name : {"BM_StepSearchSure", "BM_StepSearchPossible"}) {
    if (!reporter.ms.count(name) || reporter.ms[name] <= 0 || ref <= 0) continue;
    std::printf("%s: %.2f ms, %.2f x the page comparison (%.2f ms); target under 50 ms: %s\n", name,
                reporter.ms[name], reporter.ms[name] / ref, ref, reporter.ms[name] < 50 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
