// The list-view layout analysis of one screenshot: contour boxes between
// text blocks are folded into the blocks, vertical chains of text blocks
// merge, the screen's elements group into rows, the rows become list items,
// and the first family of structurally identical items that holds at least
// half of them is the list view.
#include <algorithm>
#include <cstdlib>

#include "platform/os/console.h"
#include "vision/image_util.h"

namespace brannic {

namespace {

std::int64_t iv(const Dict& d, std::string_view key) { return d.at(key).asInt(); }

// Appends `v` unless an equal record is already there.
void appendUnlessEqual(List& list, const Value& v) {
  if (!list.contains(v)) list.append(v);
}

}  // namespace

std::pair<List, List> ImageUtil::delete_contour_between_text_block() {
  List contour_list = get_filtered_contour_by_text();
  List text_blocks = get_text_block();

  // A new list in ascending y; blocks on one row keep their cache order.
  std::vector<Value> sorted = text_blocks.items();
  std::stable_sort(sorted.begin(), sorted.end(), [](const Value& a, const Value& b) {
    return iv(a.asDict(), "y") < iv(b.asDict(), "y");
  });
  const std::size_t n = sorted.size();

  List new_contour_list;
  List new_text_block;
  for (const Value& cval : contour_list) {
    const Dict& c = cval.asDict();
    const std::int64_t cx = iv(c, "x"), cy = iv(c, "y");
    bool label = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == n - 1) {
        // The last block is never the upper block of a pair.
        appendUnlessEqual(new_text_block, sorted[i]);
        break;
      }
      Dict t = sorted[i].asDict();
      const Dict& u = sorted[i + 1].asDict();
      if (iv(t, "x") <= cx && cx <= iv(t, "x") + iv(t, "w") && iv(u, "x") <= cx &&
          cx <= iv(u, "x") + iv(u, "w") && iv(t, "y") <= cy && cy <= iv(u, "y")) {
        // Written into the cached record itself.
        t["h"] = cy + iv(c, "h") - iv(t, "y") + 10;
        label = false;
      }
      appendUnlessEqual(new_text_block, sorted[i]);
    }
    if (label) new_contour_list.append(cval);
  }
  // Without any contour box no walk offers the blocks, and a screen of text
  // alone would lose all its text: offer them here instead.
  if (contour_list.empty()) {
    for (const Value& b : sorted) appendUnlessEqual(new_text_block, b);
  }
  return {new_contour_list, new_text_block};
}

std::pair<List, List> ImageUtil::merge_text_block_vertical() {
  auto [contours, blocks] = delete_contour_between_text_block();
  const std::size_t n = blocks.size();
  std::vector<bool> labels(n, false);
  List result;
  for (std::size_t i = 0; i < n; ++i) {
    if (labels[i]) continue;
    const Dict& first = blocks[i].asDict();
    List container{blocks[i]};
    Dict temp{{"x", iv(first, "x")},
              {"y", iv(first, "y")},
              {"w", iv(first, "w")},
              {"h", iv(first, "h")},
              {"container", container},
              {"type", "text"}};
    labels[i] = true;
    const std::int64_t original_y = iv(first, "y");
    for (std::size_t j = 0; j < n; ++j) {
      if (labels[j]) continue;
      const Dict& b = blocks[j].asDict();
      if (std::llabs(iv(b, "y") - (iv(temp, "y") + iv(temp, "h"))) < 30 &&
          std::llabs(iv(b, "x") - iv(temp, "x")) <= 5) {
        temp["h"] = iv(b, "y") + iv(b, "h") - original_y;
        temp["w"] = std::max(iv(b, "w"), iv(temp, "w"));
        container.append(blocks[j]);
        labels[j] = true;
      }
    }
    result.append(temp);
  }
  return {contours, filter_contour(result)};
}

List ImageUtil::merge_contour_horizontal() {
  auto [contours, merged] = merge_text_block_vertical();
  std::vector<Value> elements = contours.items();
  for (const Value& m : merged) elements.push_back(m);
  const double half = static_cast<double>(original_image_width) / 2.0;
  std::vector<bool> labels(elements.size(), false);
  List rows;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (labels[i]) continue;
    const Dict& s = elements[i].asDict();
    labels[i] = true;
    List row{elements[i]};
    const std::int64_t sx = iv(s, "x"), sy = iv(s, "y"), sw = iv(s, "w");
    for (std::size_t j = 0; j < elements.size(); ++j) {
      if (labels[j]) continue;
      const Dict& e = elements[j].asDict();
      const std::int64_t ex = iv(e, "x"), ey = iv(e, "y"), ew = iv(e, "w");
      if (std::llabs(ey - sy) >= 30) continue;
      const bool leftOfSeed = ex < sx && static_cast<double>(std::llabs(sx - (ex + ew))) < half;
      const bool rightOfSeed = sx <= ex && static_cast<double>(std::llabs(ex - (sx + sw))) < half;
      if (leftOfSeed || rightOfSeed) {
        row.append(elements[j]);
        labels[j] = true;
      }
    }
    rows.append(row);
  }
  return rows;
}

List ImageUtil::get_list_item() {
  List rows = merge_contour_horizontal();
  List result;
  for (const Value& rowValue : rows) {
    const List& row = rowValue.asList();
    const Dict& first = row[0].asDict();
    std::int64_t min_x = iv(first, "x"), min_y = iv(first, "y");
    std::int64_t min_w = 0, min_h = 0;
    for (const Value& mv : row) {
      const Dict& m = mv.asDict();
      // Each extent is measured from the left (top) edge as it stands after
      // this member, not re-measured for the members before it.
      if (iv(m, "x") < min_x) min_x = iv(m, "x");
      min_w = std::max(min_w, iv(m, "x") + iv(m, "w") - min_x);
      if (iv(m, "y") < min_y) min_y = iv(m, "y");
      min_h = std::max(min_h, iv(m, "y") + iv(m, "h") - min_y);
    }
    Dict item{{"x", min_x - 5}, {"y", min_y - 5}, {"w", min_w + 10}, {"h", min_h + 10},
              {"container", row}};
    appendUnlessEqual(result, item);
  }
  List final_result;
  for (const Value& item : result) {
    for (const Value& son : item.asDict().at("container").asList()) {
      if (son.asDict().get("type") != Value("non-text")) appendUnlessEqual(final_result, item);
    }
  }
  return final_result;
}

ListViewResult ImageUtil::identify_list_view() {
  List list_item = get_list_item();
  const std::size_t n = list_item.size();
  std::vector<long long> item_labels(n, -1);
  for (std::size_t index1 = 0; index1 < n; ++index1) {
    if (item_labels[index1] != -1) continue;
    item_labels[index1] = static_cast<long long>(index1);
    for (std::size_t index2 = 0; index2 < n; ++index2) {
      if (item_labels[index2] != -1) continue;
      if (contour_structure_identical(list_item[index1].asDict(), list_item[index2].asDict()))
        item_labels[index2] = static_cast<long long>(index1);
    }
  }
  std::vector<long long> distinct = item_labels;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::size_t threshold = n / 2;
  for (long long label : distinct) {
    const auto count = static_cast<std::size_t>(std::count(item_labels.begin(), item_labels.end(), label));
    if (count >= threshold) {
      List list_item_result;
      for (std::size_t i = 0; i < n; ++i)
        if (item_labels[i] == label) list_item_result.append(list_item[i]);
      consolePrint(Value(list_item_result).repr());
      return {true, list_item_result};
    }
  }
  return {false, std::nullopt};
}

bool ImageUtil::contour_structure_identical(const Dict& contour1, const Dict& contour2) {
  const Value* type1 = contour1.find("type");
  const Value* type2 = contour2.find("type");
  if (type1 && type2) {
    if (*type1 != *type2) return false;
  } else if (type1 || type2) {
    return false;
  }
  const Value* container1 = contour1.find("container");
  const Value* container2 = contour2.find("container");
  if (!container1 && !container2) return true;
  if (!container1 || !container2) return false;
  const List& members1 = container1->asList();
  const List& members2 = container2->asList();
  if (members1.size() != members2.size()) return false;
  for (std::size_t i = 0; i < members1.size(); ++i) {
    if (!contour_structure_identical(members1[i].asDict(), members2[i].asDict())) return false;
  }
  return true;
}

}  // namespace brannic
