// Table references against a reader's catalogue: a qualified name means
// exactly its keyspace and table.
#include <gtest/gtest.h>

#include "sstable/index.h"

namespace hx {
namespace {

// Each name is registered in the order given, under a one-byte key that counts up from 1, so two
// names get the keys {1} and {2}. The tests here do not look at the keys; only the names and their
// order matter.
SSTableIndex catalogue_of(std::vector<std::string> tables) {
  SSTableIndex index;
  std::uint8_t k = 0;
  for (auto& t : tables) index.register_location(PartitionLocation{t, {++k}, 0, 0});
  return index;
}

TEST(TableReferenceTest, ResolvesExactlyOrNotAtAll) {
  struct Case {
    std::vector<std::string> catalogue;
    std::string reference;
    std::string resolved;  // "" when it fails
    // Read only when resolved is empty; the rows that resolve leave the default unused.
    ErrorKind error = ErrorKind::NotFound;
  };
  const std::vector<Case> cases = {
      {{"ks1.users"}, "ks1.users", "ks1.users"},
      {{"ks1.users"}, "users", "ks1.users"},
      {{"ks1.users"}, "ks9.users", "", ErrorKind::NotFound},
      {{"ks1.users", "ks2.users"}, "ks2.users", "ks2.users"},
      {{"ks1.users", "ks2.users"}, "users", "", ErrorKind::Table},
      {{"ks1.users", "ks2.users"}, "ks3.users", "", ErrorKind::NotFound},
      {{"ks1.users"}, "orders", "", ErrorKind::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const SSTableIndex index = catalogue_of(c.catalogue);
    auto r = index.resolve_table(c.reference);
    // An empty resolved name selects the failure branch, where the kind tells an ambiguous bare
    // name (Table) from a name that matches nothing (NotFound).
    if (c.resolved.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.resolved);
    }
  }
}

TEST(TableReferenceTest, AmbiguityListsTheCandidatesInCatalogueOrder) {
  auto r = catalogue_of({"ks1.users", "ks2.users"}).resolve_table("users");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Ambiguous table reference: Table 'users' is ambiguous. Found in: ks1.users, ks2.users. Use qualified "
            "name (keyspace.table).");
}

// A side without a keyspace matches any keyspace, so only two qualified names can differ by it.
// "ks." against "" matches because both table parts are empty; "a.b.c" against "x.c" fails
// whichever dot splits the first name, since the keyspaces differ.
TEST(TableReferenceTest, NamesMatchOnlyWhenTheyCanNameOneTable) {
  struct Case {
    std::string a, b;
    bool match;
  };
  const std::vector<Case> cases = {
      {"ks1.t", "ks1.t", true}, {"ks1.t", "ks2.t", false}, {"ks.t", "t", true},
      {"t", "ks.t", true},      {"ks.t", "ks.u", false},   {"t", "u", false},
      {"", "", true},           {"ks.", "", true},         {"a.b.c", "x.c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(table_name_matches(c.a, c.b), c.match);
  }
}

}  // namespace
}  // namespace hx
