/*
 * Exercises the dynamic value types: Dict keeps insertion order, Dict and List copies alias one
 * container unless copy() is used, and equality, truth and repr follow Python's rules. Object
 * references compare by the object they point to, and a weak one goes empty once its last owner is
 * gone.
 */
#include "platform/values/value.h"

#include <gtest/gtest.h>

#include "platform/values/errors.h"

namespace brannic {
namespace {

TEST(Value, DictKeepsOrderAndPositionOnOverwrite) {
  Dict d;
  d["b"] = 1;
  d["a"] = 2;
  d["c"] = 3;
  d["a"] = "x";
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
  d.erase("b");
  // Re-adding an erased key appends it, so the order becomes a, c, b.
  d["b"] = 4;
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(Value, DictAndListAreSharedByReference) {
  Dict d;
  Dict alias = d;
  Value held = d;
  alias["k"] = 1;
  EXPECT_EQ(held.asDict().get("k"), Value(1));
  // copy() yields a separate dict, so writing 2 into it leaves d at 1, and is() reports distinct
  // identity.
  Dict copy = d.copy();
  copy["k"] = 2;
  EXPECT_EQ(d.get("k"), Value(1));
  EXPECT_FALSE(copy.is(d));

  List l;
  List la = l;
  la.append("x");
  EXPECT_EQ(l.size(), 1u);
}

TEST(Value, AbsentNoneAndEmptyTextAreDifferent) {
  Dict d{{"n", Value()}, {"e", ""}};
  EXPECT_TRUE(d.contains("n"));
  EXPECT_FALSE(d.contains("absent"));
  // A missing key and a stored None both read as None through get; only contains and at tell them
  // apart, at by throwing KeyError.
  EXPECT_TRUE(d.get("absent").isNone());
  EXPECT_TRUE(d.get("n").isNone());
  EXPECT_FALSE(d.get("e").isNone());
  EXPECT_NE(d.get("e"), Value());
  EXPECT_THROW(d.at("absent"), KeyError);
}

TEST(Value, DictIndexStaysRightWhenLarge) {
  Dict d;
  for (int i = 0; i < 100; ++i) d[std::to_string(i)] = i;
  d.erase("10");
  d["10"] = 7;
  EXPECT_EQ(d.get("99"), Value(99));
  EXPECT_EQ(d.get("10"), Value(7));
  EXPECT_EQ(d.keys().back(), "10");
  EXPECT_EQ(d.size(), 100u);
}

TEST(Value, EqualityFollowsHost) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value(), Value(""));
  EXPECT_EQ(Value(Dict{{"x", 1}, {"y", 2}}), Value(Dict{{"y", 2}, {"x", 1}}));
  EXPECT_NE(Value(List{1, 2}), Value(List{2, 1}));
}

TEST(Value, TruthValues) {
  struct Case { Value v; bool truth; };
  const Case cases[] = {{Value(), false}, {false, false}, {0, false}, {0.0, false}, {"", false},
                        {Dict(), false}, {List(), false}, {true, true}, {-1, true}, {0.1, true},
                        {" ", true}, {Dict{{"a", Value()}}, true}, {List{Value()}, true}};
  for (const auto& c : cases) EXPECT_EQ(c.v.truthy(), c.truth) << c.v.repr();
}

TEST(Value, ReprMatchesHost) {
  struct Case { Value v; std::string repr; };
  // Texts take double quotes only when they hold a single quote and no double quote. Control
  // bytes, the no-break space and the line separator are escaped, while other non-ASCII text
  // stays. Floats print in shortest round-trip form, with ".0" on whole numbers and exponent form
  // from 1e16 up and below 1e-4.
  const Case cases[] = {
      {Value(), "None"},
      {true, "True"},
      {false, "False"},
      {-12, "-12"},
      {"Save", "'Save'"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"},
      {std::string("nul\x01\x7f", 5), "'nul\\x01\\x7f'"},
      {"中文 é", "'中文 é'"},
      {"\xc2\xa0", "'\\xa0'"},
      {"\xe2\x80\xa8", "'\\u2028'"},
      {0.5, "0.5"},
      {2.0, "2.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1234567890123456.0, "1234567890123456.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},
      {1.5e300, "1.5e+300"},
      {Dict{{"x", 1}, {"text", "Save"}, {"ok", true}, {"n", Value()}},
       "{'x': 1, 'text': 'Save', 'ok': True, 'n': None}"},
      {List{1, "a", List{}, Dict{}}, "[1, 'a', [], {}]"},
      {Dict{{"l", List{Dict{{"k", 0.25}}}}}, "{'l': [{'k': 0.25}]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.repr(), c.repr);
}

TEST(Value, SelfContainingMapPrintsEllipsis) {
  Dict d;
  // d now holds itself, so repr must print the inner reference as {...} instead of recursing.
  d["me"] = d;
  EXPECT_EQ(Value(d).repr(), "{'me': {...}}");
  d.erase("me");  // break the cycle
}

TEST(Value, ListIndexingFollowsHost) {
  List l{1, 2, 3};
  EXPECT_EQ(l.at(-1), Value(3));
  EXPECT_THROW(l.at(3), IndexError);
  EXPECT_THROW(l.at(-4), IndexError);
  EXPECT_EQ(l.pop(), Value(3));
  // remove drops by value: after pop the list is [1, 2], and removing 1 leaves [2].
  l.remove(1);
  EXPECT_EQ(Value(l).repr(), "[2]");
  EXPECT_THROW(l.remove(9), ValueError);
}

struct Node : Object {
  std::string repr() const override { return "<node>"; }
};

TEST(Value, ObjectsCompareByIdentityAndWeakRefsExpire) {
  auto a = std::make_shared<Node>();
  auto b = std::make_shared<Node>();
  EXPECT_EQ(Value(ObjectRef::strong(a)), Value(ObjectRef::weak(a)));
  EXPECT_NE(Value(ObjectRef::strong(a)), Value(ObjectRef::strong(b)));
  Value w = ObjectRef::weak(b);
  EXPECT_EQ(w.repr(), "<node>");
  // b held the only strong reference, so the weak one expires: asObject gives null and the value
  // reads false.
  b.reset();
  EXPECT_EQ(w.asObject(), nullptr);
  EXPECT_FALSE(w.truthy());
}

}  // namespace
}  // namespace brannic
