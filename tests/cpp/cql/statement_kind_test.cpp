/*
 * Checks how classify_statement picks a kind from the start of a text, and what is_write says of
 * two kinds. White space and comments are skipped first, then the first word decides in either
 * letter case.
 */
#include "cql/statement_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx::cql {
namespace {

TEST(StatementKindTest, FirstWordAfterSpaceAndComments) {
  struct Case {
    std::string text;
    StatementKind kind;
  };
  // The whole word must match, yet it needs no space after it: "SELECT*FROM t" is Select,
  // "SELECTED" is Other. An unclosed block comment runs to the end of the text, so the SELECT
  // inside it leaves Empty.
  const std::vector<Case> cases = {
      {"SELECT * FROM t", StatementKind::Select},
      {"   \n\tSeLeCt * FROM t", StatementKind::Select},
      {"\u3000SELECT 1", StatementKind::Select},
      {"SELECT*FROM t", StatementKind::Select},
      {"-- a note\nSELECT 1", StatementKind::Select},
      {"// a note\r\n  select 1", StatementKind::Select},
      {"/* INSERT */ SELECT 1", StatementKind::Select},
      {"/* a */ /* b */ -- c\n delete FROM t WHERE k = 1", StatementKind::Delete},
      {"INSERT INTO t (k) VALUES (1)", StatementKind::Insert},
      {"UPDATE t SET v = 1 WHERE k = 1", StatementKind::Update},
      {"BEGIN BATCH APPLY BATCH", StatementKind::Batch},
      {"SELECTED", StatementKind::Other},
      {"SELEC * FROM t", StatementKind::Other},
      {"CREATE TABLE t (k int PRIMARY KEY)", StatementKind::Other},
      {"", StatementKind::Empty},
      {"  -- only a comment", StatementKind::Empty},
      {"/* never closed SELECT 1", StatementKind::Empty},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_statement(c.text), c.kind) << c.text;
  EXPECT_TRUE(is_write(StatementKind::Batch));
  EXPECT_FALSE(is_write(StatementKind::Select));
}

}  // namespace
}  // namespace hx::cql
