// Random and mutated statements through every statement parser, for a fixed
// number of iterations with a fixed seed: no crash, no hang, and every
// failure of the error kinds the parser promises.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cql/dml/batch_parser.h"
#include "cql/dml/delete_parser.h"
#include "cql/dml/dml_text.h"
#include "cql/dml/insert_parser.h"
#include "cql/keyword/keyword_parser.h"
#include "cql/select/select_lexer.h"
#include "cql/select/select_parser.h"
#include "cql/select/select_text.h"
#include "cql/select/select_validator.h"
#include "cql/dml/update_parser.h"
#include "test_support/fuzz_rounds.h"

namespace hx::cql {
namespace {

// The acceptance bound at the end of the test scales with this: 50000 rounds would need more than
// 100 accepted parses.
constexpr int kIterations = test::fuzz_rounds(50000);

// Starting points for the mutations. Besides SELECT, the writes and a batch there are USE,
// DESCRIBE, CREATE and DROP, so each parser also meets statements meant for another.
const std::vector<std::string> kSeeds = {
    "SELECT a AS x, t.b, COUNT(*) AS n, WRITETIME(v) FROM ks.t WHERE k = 1 AND c IN (1, ?) AND (d > 2 OR NOT e "
    "BETWEEN 1 AND 5) GROUP BY a HAVING count(*) > 1 ORDER BY a DESC PER PARTITION LIMIT 2 LIMIT 10 OFFSET 1 ALLOW "
    "FILTERING;",
    "SELECT DISTINCT token(k), -5, 'it''s', 0x01ff, 0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b FROM t WHERE m CONTAINS KEY "
    "'k' AND s LIKE 'a%' AND x IS NOT NULL",
    "INSERT INTO ks.t (a, b, c) VALUES (1, 'x', [1, {2: {3}}]) IF NOT EXISTS USING TTL 86400 AND TIMESTAMP 5;",
    "INSERT INTO t JSON '{\"a\": 1}' USING TIMESTAMP :ts",
    "UPDATE ks.t USING TTL 10 SET a = 1, b += {'x'}, c -= [2] WHERE k = 1 AND c >= 5 IF a = 0;",
    "DELETE a, b FROM ks.t USING TIMESTAMP 1000 WHERE k = 1 AND c < 2 IF a != 1",
    "BEGIN UNLOGGED BATCH USING TIMESTAMP 3 INSERT INTO t (a) VALUES (1); UPDATE t SET a = 2 WHERE k = 1 DELETE "
    "FROM t WHERE k = 3; APPLY BATCH;",
    "USE ks",
    "DESCRIBE TABLE t",
    "CREATE TABLE t (a int PRIMARY KEY)",
    "DROP TABLE t",
};

// Pieces chosen to upset a lexer or parser: lone quotes and brackets, an integer beyond 64 bits,
// ANDROID, which begins with the keyword AND, bytes that are not valid UTF-8 on their own, a
// non-ASCII space and digit, and long runs of opening brackets for deep nesting.
const std::vector<std::string> kFragments = {
    " ",      "(",     ")",      "[",       "]",     "{",      "}",     ",",        ";",      ".",     "'",
    "\"",     "''",    "\\",     "?",       ":",     "=",      "<",     ">",        "!=",     "<>",    "-",
    "+",      "*",     "0x",     "0xabc",   "1.5",   "99999999999999999999",       "AND",    "OR",    "NOT",
    "IF",     "USING", "TTL",    "WHERE",   "FROM",  "SET",    "APPLY", "BATCH",    "INSERT", "SELECT", "LIMIT",
    "PER",    "GROUP", "ORDER",  "ANDROID", "\xff",  "\xc3",   "\u00e9", "\u3000",  "\u0663", "\n",    "\t",
    "((((((((((((((((((((((((((((((((((", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "{1: {2: {3: {4:",
};

// Turns one seed into a repeatable stream of texts. The standard fixes the numbers of mt19937 but
// not how uniform_int_distribution maps them, so another standard library may give other texts for
// the same seed.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : rng_(seed) {}

  std::string next() {
    // About one text in ten is built from scratch; the rest are a seed statement with one to four
    // edits, which leaves many of them close to valid.
    if (pick(10) == 0) return random_text();
    std::string s = kSeeds[pick(kSeeds.size())];
    const std::size_t edits = 1 + pick(4);
    for (std::size_t i = 0; i < edits; ++i) mutate(s);
    return s;
  }

 private:
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap for 0.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void mutate(std::string& s) {
    // pos may equal the size, which lets an insertion append; deleting and replacing need a byte
    // at pos and do nothing there.
    const std::size_t pos = s.empty() ? 0 : pick(s.size() + 1);
    switch (pick(4)) {
      case 0:  // delete a run
        // erase stops at the end of the string: a count of 8 at position 10 of 12 bytes removes 2.
        if (!s.empty() && pos < s.size()) s.erase(pos, 1 + pick(8));
        break;
      case 1:  // insert a fragment
        s.insert(pos, kFragments[pick(kFragments.size())]);
        break;
      case 2:  // replace one byte
        if (pos < s.size()) s[pos] = static_cast<char>(pick(256));
        break;
      default:  // cut the tail
        // pos is never above the size, so this only shortens the text, down to empty for 0.
        s.resize(pos);
        break;
    }
  }

  std::string random_text() {
    std::string s;
    // Counts pieces, not bytes: up to 63, and a fragment may be many bytes long.
    const std::size_t n = pick(64);
    for (std::size_t i = 0; i < n; ++i) {
      if (pick(3) == 0) {
        s += kFragments[pick(kFragments.size())];
      } else {
        // Covers ASCII with its control characters and the zero byte; higher bytes come in only
        // through the fragments.
        s.push_back(static_cast<char>(pick(128)));
      }
    }
    return s;
  }

  // Every draw advances this state, so one more or one fewer call to pick changes all the texts
  // that follow.
  std::mt19937 rng_;
};

// A syntax error, or a refusal of a construct that is not built or of a statement over the length limit.
bool dml_kind_ok(const Error& e) { return e.kind() == ErrorKind::CqlParse || e.kind() == ErrorKind::InvalidInput; }

TEST(CqlFuzzTest, EveryParserFailsCleanly) {
  Mutator mutator(20261213);
  // Counts accepting parsers, not texts. The lexer, parse_query and validate_key_equality_select
  // do not add to it.
  int accepted = 0;
  for (int i = 0; i < kIterations; ++i) {
    const std::string text = mutator.next();
    // Adds the current text to the report of a failed check, which is enough to repeat the case
    // alone.
    SCOPED_TRACE(text);

    Lexer lexer(text);
    // The bound ends the loop even if the lexer keeps returning tokens without reaching Eof.
    for (int t = 0; t < 10000; ++t) {
      auto token = lexer.next_token();
      if (!token) {
        ASSERT_EQ(token.error().kind(), ErrorKind::CqlParse);
        break;
      }
      (void)token_text(*token);
      if (token->kind == TokenKind::Eof) break;
    }

    // An accepted statement is also rendered, so the text functions run on the odd trees that
    // mutation produces. A refused SELECT may only be a syntax error, while the write parsers
    // below may also answer InvalidInput.
    if (auto s = parse_select(text)) {
      (void)statement_text(*s);
      ++accepted;
    } else {
      ASSERT_EQ(s.error().kind(), ErrorKind::CqlParse);
    }
    if (auto r = parse_insert(text)) {
      (void)insert_text(*r);
      ++accepted;
    } else {
      ASSERT_TRUE(dml_kind_ok(r.error())) << r.error().to_string();
    }
    if (auto r = parse_update(text)) {
      (void)update_text(*r);
      ++accepted;
    } else {
      ASSERT_TRUE(dml_kind_ok(r.error())) << r.error().to_string();
    }
    if (auto r = parse_delete(text)) {
      (void)delete_text(*r);
      ++accepted;
    } else {
      ASSERT_TRUE(dml_kind_ok(r.error())) << r.error().to_string();
    }
    if (auto r = parse_batch(text)) {
      (void)batch_text(*r);
      ++accepted;
    } else {
      ASSERT_TRUE(dml_kind_ok(r.error())) << r.error().to_string();
    }
    // These last two entry points have their own error kinds, and a syntax error kind from them
    // would fail the test.
    if (auto r = parse_query(text); !r) {
      ASSERT_TRUE(r.error().kind() == ErrorKind::QueryExecution || r.error().kind() == ErrorKind::UnsupportedQuery)
          << r.error().to_string();
    }
    if (auto r = validate_key_equality_select(text); !r) ASSERT_EQ(r.error().kind(), ErrorKind::UnsupportedQuery);
  }
  // The mutations keep some statements valid (about one run in 60), so both
  // paths are exercised.
  EXPECT_GT(accepted, kIterations / 500);
}

}  // namespace
}  // namespace hx::cql
