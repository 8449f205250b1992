// Identical elements of a flat list (no row containers) paired when rows
// move: a button with the id and the text of every row's button follows
// its row, as the row's other elements tell it, instead of taking the
// button now at its old place.
#include <gtest/gtest.h>

#include <algorithm>

#include "hierarchy/xml_process.h"
#include "test_support.h"

namespace brannic {
namespace {

using hiertest::names;
using hiertest::W;

const std::string kName = "com.example.bank:id/acct_name";
const std::string kOpen = "com.example.bank:id/acct_open";

// One row of the list: its labels (the first names the row) and its
// buttons, "Open" all of them. `tall` makes the first label reach into
// the next row.
struct Row {
  std::vector<std::string> labels;
  int buttons = 1;
  bool tall = false;
};

// A flat list of rows, each 100 px high; elements are named by page
// ("o"/"n"), kind ("L" label, "B" button) and the row's first label, a
// second button of a row with "2" after it.
std::string listPage(const char* page, const std::vector<Row>& rows) {
  W list{"android.widget.ListView", "com.example.bank:id/accounts", "", "", "[0,200][1080,900]"};
  auto at = [](int x1, int y1, int x2, int y2) {
    return "[" + std::to_string(x1) + "," + std::to_string(y1) + "][" + std::to_string(x2) + "," +
           std::to_string(y2) + "]";
  };
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    const int top = 200 + 100 * static_cast<int>(k);
    const std::string name = row.labels[0];
    for (std::size_t l = 0; l < row.labels.size(); ++l) {
      W label{"android.widget.TextView", kName, row.labels[l], "",
              at(40 + 300 * static_cast<int>(l), top + 10, 300 + 300 * static_cast<int>(l),
                 top + (row.tall && l == 0 ? 150 : 90))};
      label.extra = {{"name", std::string(page) + "L" + row.labels[l]}};
      list.kids.push_back(label);
    }
    for (int b = 0; b < row.buttons; ++b) {
      W button{"android.widget.Button", kOpen, "Open", "", at(760 + 140 * b, top + 10, 890 + 140 * b, top + 90)};
      button.extra = {{"name", std::string(page) + "B" + name + (b ? "2" : "")}};
      list.kids.push_back(button);
    }
  }
  return hiertest::page({list});
}

// The pairs of the old buttons, in old page order.
std::vector<std::string> buttonPairs(const PageMatchResult& r) {
  std::vector<std::string> all = names(r.matchedChildNodePairList), out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [](const std::string& p) { return p[1] == 'B'; });
  return out;
}

TEST(ListRows, IdenticalButtonsFollowTheirRowTable) {
  struct Case {
    const char* name;
    std::vector<Row> oldRows, newRows;
    std::vector<std::string> pairs;  // of the old buttons
  };
  const Case cases[] = {
      {"two rows swapped",
       {{{"Checking"}}, {{"Savings"}}},
       {{{"Savings"}}, {{"Checking"}}},
       {"oBChecking->nBChecking", "oBSavings->nBSavings"}},
      {"three rows, the first moved to the end",
       {{{"Checking"}}, {{"Savings"}}, {{"Loan"}}},
       {{{"Savings"}}, {{"Loan"}}, {{"Checking"}}},
       {"oBChecking->nBChecking", "oBSavings->nBSavings", "oBLoan->nBLoan"}},
      {"a row inserted at the top",
       {{{"Checking"}}, {{"Savings"}}},
       {{{"Loan"}}, {{"Checking"}}, {{"Savings"}}},
       {"oBChecking->nBChecking", "oBSavings->nBSavings"}},
      {"rows that did not move",
       {{{"Checking"}}, {{"Savings"}}},
       {{{"Checking"}}, {{"Savings"}}},
       {"oBChecking->nBChecking", "oBSavings->nBSavings"}},
      // Where the rows do not settle it, a button takes the one at its old
      // place, as without rows.
      {"labels of one row that disagree (the names swapped, the amounts stayed)",
       {{{"Checking", "10 EUR"}}, {{"Savings", "20 EUR"}}},
       {{{"Savings", "10 EUR"}}, {{"Checking", "20 EUR"}}},
       {"oBChecking->nBSavings", "oBSavings->nBChecking"}},
      // Checking's label has no sure partner: its button has no row mate.
      {"a renamed label",
       {{{"Checking"}}, {{"Savings"}}},
       {{{"Savings"}}, {{"Current"}}},
       {"oBChecking->nBSavings", "oBSavings->nBSavings"}},
      // Checking's row points to two buttons.
      {"a moved row that has two buttons now",
       {{{"Checking"}}, {{"Savings"}}},
       {{{"Savings"}}, {{"Checking"}, 2}},
       {"oBChecking->nBSavings", "oBSavings->nBSavings"}},
      // Checking's label reaches into Savings' row, so Savings' button has
      // two row mates that point to different rows; Checking's own button
      // follows its row.
      {"overlapping rows",
       {{{"Checking"}, 1, true}, {{"Savings"}}},
       {{{"Savings"}}, {{"Checking"}}},
       {"oBChecking->nBChecking", "oBSavings->nBChecking"}},
  };
  for (const Case& c : cases) {
    const PageMatchResult r = XmlProcess().isXmlMatch(listPage("o", c.oldRows), listPage("n", c.newRows), false,
                                                      true, 0.5);
    EXPECT_EQ(buttonPairs(r), c.pairs) << c.name;
  }
}

// Only the partner changes: the verdict, the score, the possible pairs and
// the lists of elements without partner stay those of the pairing by
// place, on which the verdict rests. With a row inserted at the top, the
// pick by place used Loan's and Checking's buttons and left Savings' free;
// that is still the list of free new elements.
TEST(ListRows, OnlyThePartnerChanges) {
  const std::vector<Row> oldRows = {{{"Checking"}}, {{"Savings"}}};
  const std::vector<Row> newRows = {{{"Loan"}}, {{"Checking"}}, {{"Savings"}}};
  const PageMatchResult r = XmlProcess().isXmlMatch(listPage("o", oldRows), listPage("n", newRows), false, true, 1.0);
  EXPECT_EQ(names(r.matchedChildNodePairList),
            (std::vector<std::string>{"oLChecking->nLChecking", "oBChecking->nBChecking", "oLSavings->nLSavings",
                                      "oBSavings->nBSavings"}));
  EXPECT_TRUE(r.isMatchedTwoChildList);
  EXPECT_EQ(r.scoreMappingBig, 1.0);
  EXPECT_TRUE(r.possibleMatchPair.empty() && r.notMatchedOldNodeList.empty());
  EXPECT_EQ(names(r.notMatchedNewNodeList), (std::vector<std::string>{"nLLoan", "nBSavings"}));
}

}  // namespace
}  // namespace brannic
