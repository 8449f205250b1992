// Generated page sources in the UiAutomator2 form for the benchmarks: a shop
// app's screen (toolbar, product lists, forms) of about a given number of
// elements, and a next version of it with changed texts and ids, moved,
// removed and added elements. Fixed seeds give the same pages in every run.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "support/xml_text.h"

namespace brannic {
namespace benchpages {

// One element of a generated page and its children.
struct Element {
  std::string cls, rid, text, desc;
  int x1, y1, x2, y2;
  std::vector<Element> kids;
};

// The element as UiAutomator2 writes it, `index` being its position among
// its siblings.
inline void write(const Element& e, int index, std::string& out) {
  out += "<" + e.cls + " index=\"" + std::to_string(index) + "\" package=\"com.example.shop\" class=\"" + e.cls +
         "\" text=\"" + devtest::xmlAttributeText(e.text) + "\" resource-id=\"" + e.rid +
         "\" checkable=\"false\" checked=\"false\" clickable=\"true\" enabled=\"true\" focusable=\"true\" "
         "focused=\"false\" long-clickable=\"false\" password=\"false\" scrollable=\"false\" selected=\"false\" "
         "bounds=\"[" + std::to_string(e.x1) + "," + std::to_string(e.y1) + "][" + std::to_string(e.x2) + "," +
         std::to_string(e.y2) + "]\" displayed=\"true\" content-desc=\"" + devtest::xmlAttributeText(e.desc) + "\"";
  if (e.kids.empty()) {
    out += " />";
    return;
  }
  out += ">";
  for (std::size_t i = 0; i < e.kids.size(); ++i) write(e.kids[i], static_cast<int>(i), out);
  out += "</" + e.cls + ">";
}

inline int countOf(const Element& e) {
  int n = 1;
  for (const auto& k : e.kids) n += countOf(k);
  return n;
}

inline const std::string kId = "com.example.shop:id/";

// One list item: an icon, a title, a price and a button.
inline Element item(int list, int i, int top, std::mt19937& rng) {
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
inline Element form(int s, int top) {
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

// A page of about `target` elements.
inline Element makePage(int target, unsigned seed) {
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
inline void mutate(Element& e, std::mt19937& rng) {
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

// The whole page source: declaration, `hierarchy` root, the page.
inline std::string source(const Element& e) {
  std::string out =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
      "<hierarchy index=\"0\" class=\"hierarchy\" rotation=\"0\" width=\"1080\" height=\"2280\">";
  write(e, 0, out);
  return out + "</hierarchy>";
}

}  // namespace benchpages
}  // namespace brannic
