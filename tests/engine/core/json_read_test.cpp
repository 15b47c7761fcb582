/*
 * Holds engine::read_json to nlohmann's own parser. Texts it accepts must give the same tree, kind
 * for kind, while texts it refuses must fail with a message built from the file name, a JSON
 * pointer and the reason. A generated document of several hundred kilobytes repeats both checks at
 * a larger size, and the last test pins the nesting limit on both of its sides.
 */
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using json = nlohmann::json;

/// Same values of the same kinds all the way down (json's == takes 1 and 1.0 for equal).
bool same(const json& a, const json& b) {
  // Comes first because the final == converts between number kinds. After this line both sides are
  // known to hold the same kind.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Objects are kept sorted by key, so equal ones list their keys in the same order and can be
    // walked in step. The size check above keeps ib from running past its end.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  // 0.0 == -0.0 holds, so the sign is compared as well.
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

TEST(ReadJson, ReadsWhatJsonAllowsAsNlohmannDoes) {
  // The long integers sit at the edges of 64 bits: 18446744073709551615 is the largest unsigned
  // value and -9223372036854775808 the smallest signed one. The texts one step beyond them become
  // floats.
  const char* texts[] = {
      // The plain kind the generated files hold.
      R"({"id": "a", "n": 3, "m": -3, "z": 0, "nz": -0, "f": 1.5, "e": -2.5e-3, "E": 1E+2, "t": true, "no": false,
          "nil": null, "list": [], "obj": {}, "nested": [[1, [2.0]], {"k": [{"x": "y"}]}]})",
      " \n\t\r[1 ,2\n,\t3 ]\r\n ",
      R"("a \" \\ \/ \b \f \n \r \t z")",
      "18446744073709551615",
      "-9223372036854775808",
      "0.1",
      "123456789012345678901234567890.5e-10",
      // What the quick reading leaves to the full one.
      R"(["caf\u00e9", "\ud83d\ude00"])",
      "[\"caf\xc3\xa9\"]",
      "\xef\xbb\xbf{\"bom\": 1}",
      "18446744073709551616",
      "-9223372036854775809",
      "1e-400",
  };
  for (const char* text : texts) {
    json got;
    std::string error;
    ASSERT_TRUE(engine::read_json(text, "t.json", got, error)) << text << ": " << error;
    EXPECT_TRUE(same(got, json::parse(text))) << text << " read as " << got.dump();
  }
}

TEST(ReadJson, FaultsAreNamedWithTheirPointer) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The pointer names the value being read: in [1, 2,] two elements are done, so the missing third
  // is /a/2. The column is where the offending token ends, so "y" in ["x" "y"] gives 8. Faults
  // outside any container get a bare /.
  const Case cases[] = {
      {R"({"a": [1, 2,]})", "t.json: /a/2: parse error at line 1, column 13: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"},
      {R"({"a": 1, "a": 2})", "t.json: /a: duplicate key \"a\""},
      {R"({"a": 01})", "t.json: /a: parse error at line 1, column 8: syntax error while parsing object - unexpected number literal; expected '}'"},
      {R"(["x" "y"])", "t.json: /1: parse error at line 1, column 8: syntax error while parsing array - unexpected string literal; expected ']'"},
      {"[1e999]", "t.json: /0: number overflow parsing '1e999'"},
      {"{\"a\": \"\x01\"}", "t.json: /a: parse error at line 1, column 8: syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"<U+0001>'"},
      {"[tru]", "t.json: /0: parse error at line 1, column 5: syntax error while parsing value - invalid literal; last read: '[tru]'"},
      {"[1] [2]", "t.json: /: parse error at line 1, column 5: syntax error while parsing value - unexpected '['; expected end of input"},
      {"", "t.json: /: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    json got;
    std::string error;
    EXPECT_FALSE(engine::read_json(c.text, "t.json", got, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ReadJson, ALargeArrayReadInPiecesReadsAsAWholeAndNamesItsFaults) {
  // Over a quarter of a megabyte, as a mode template's objects: read in pieces on several threads.
  auto text_with = [](const std::string& fault) {
    std::string text = "{\"name\": \"Mode\", \"children\": [";
    for (int i = 0; i < 4000; ++i) {
      if (i) text += ",\n  ";
      // The text value holds brackets, a comma and an escaped quote, so a split that counted
      // brackets without following strings would cut in the wrong place. The fault goes in just
      // before the closing brace of object 2500.
      text += "{\"id\": \"o" + std::to_string(i) + "\", \"text\": \"[,{\\\"}]\", \"at\": [" + std::to_string(i) +
              ", -0.5, 1e3], \"children\": [[], {}, {\"deep\": [null, true, false]}]" + (i == 2500 ? fault : "") + "}";
    }
    return text + "]}";
  };
  const std::string good = text_with("");
  ASSERT_GT(good.size(), 300000u);
  json got;
  std::string error;
  ASSERT_TRUE(engine::read_json(good, "t.json", got, error)) << error;
  EXPECT_TRUE(same(got, json::parse(good)));
  EXPECT_FALSE(engine::read_json(text_with(", \"id\": \"again\""), "t.json", got, error));
  EXPECT_EQ(error, "t.json: /children/2500/id: duplicate key \"id\"");
  EXPECT_FALSE(engine::read_json(text_with(", \"x\": [1,]"), "t.json", got, error));
  // Just the start is compared, since the line and column that follow depend on the length of the
  // generated text. In [1,] one element is done, hence /x/1.
  EXPECT_EQ(error.rfind("t.json: /children/2500/x/1: ", 0), 0u) << error;
}

TEST(ReadJson, NestingIsRefusedBeyondTheDeepestAllowed) {
  // The brackets balance at both depths, so depth alone can decide the result.
  for (int depth : {engine::kMaxJsonDepth, engine::kMaxJsonDepth + 1}) {
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    json got;
    std::string error;
    EXPECT_EQ(engine::read_json(text, "t.json", got, error), depth <= engine::kMaxJsonDepth) << depth;
  }
}

}  // namespace
