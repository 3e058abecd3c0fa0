// A column's CQL type as a tree: primitive leaves, collection, tuple, frozen
// and user-defined inner nodes. Type text is read into a tree where it comes
// in from outside (schema files, SSTable headers, CAST targets); a table's
// columns carry their tree resolved once at registration (`CqlTypeRef`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace hx {

struct CqlType {
  // The kind's index is used wherever a kind is switched on or named.
  enum class Kind : std::uint8_t {
    Boolean,
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Counter,
    Float,  // 32-bit
    Double,
    Decimal,
    Text,
    Ascii,
    Varchar,  // never produced by parse_cql_type, which reads "varchar" as Text
    Blob,
    Timestamp,
    Date,
    Time,
    Uuid,
    TimeUuid,
    Inet,
    Duration,
    Varint,
    List,    // args[0]: element
    Set,     // args[0]: element
    Map,     // args[0]: key, args[1]: value
    Tuple,   // args: elements, possibly none
    Udt,     // name + field_names, args: field types (same length)
    Frozen,  // args[0]: inner
    Custom,   // name: the type text as written
    UdtName,  // name: a user type named in type text ("address", "ks.address"), its fields not yet known
  };
  static constexpr int kKindCount = 29;

  Kind kind = Kind::Blob;
  // Udt and UdtName: the type name; Custom: the type text.
  std::string name;
  // Nested types, in the order the kind above describes.
  std::vector<CqlType> args;
  // Udt only: field names, parallel to args.
  std::vector<std::string> field_names;
  // UdtName only: the name was written in double quotes, so it is the
  // type's whole name, a full stop in it included ("ks.ud" names a type of
  // that name, not the type ud of keyspace ks).
  bool quoted = false;

  CqlType() = default;
  explicit CqlType(Kind k) : kind(k) {}

  static CqlType list(CqlType element);
  static CqlType set(CqlType element);
  static CqlType map(CqlType key, CqlType value);
  static CqlType tuple(std::vector<CqlType> elements);
  static CqlType udt(std::string name, std::vector<std::pair<std::string, CqlType>> fields);
  static CqlType frozen(CqlType inner);
  static CqlType custom(std::string text);
  static CqlType udt_name(std::string name);
  static CqlType quoted_udt_name(std::string name);

  bool operator==(const CqlType&) const = default;
};

// A column's type tree with its user types filled in, resolved once when its
// table is registered and shared by every copy of the schema. It is derived
// from the column's type text and its keyspace's user types, so it takes no
// part in comparing schemas. Empty for a schema built by hand and never
// registered.
class CqlTypeRef {
 public:
  CqlTypeRef() = default;
  explicit CqlTypeRef(CqlType type) : tree_(std::make_shared<const CqlType>(std::move(type))) {}

  const CqlType* get() const { return tree_.get(); }
  const CqlType& operator*() const { return *tree_; }
  const CqlType* operator->() const { return tree_.get(); }
  explicit operator bool() const { return tree_ != nullptr; }
  const std::shared_ptr<const CqlType>& shared() const { return tree_; }

  bool operator==(const CqlTypeRef&) const { return true; }

 private:
  std::shared_ptr<const CqlType> tree_;
};

// Name of a kind as the debug rendering writes it ("Int", "TimeUuid").
std::string_view cql_type_kind_name(CqlType::Kind kind);

// Debug rendering for messages: Int, List(Text), Map(Text, Int),
// Tuple([Int, Text]), Udt("point", [("x", Int)]), UdtName("Address"),
// Custom("org.example.MyType").
std::string cql_type_debug(const CqlType& type);

// The CQL type text of a type tree (list<int>, map<text,int>, a UDT's name).
std::string cql_type_text(const CqlType& type);

// A name in double quotes, a double quote inside written twice: the form
// CQL reads back as that very name, whatever it holds.
std::string cql_quoted_name(std::string_view name);

// The type as Cassandra's messages name it: map<text, int>, a frozen value
// and every collection, tuple or user type inside one as frozen<...>, a
// tuple always frozen, a user type by its bare name (frozen<address>).
std::string cql_type_message_text(const CqlType& type);
// The same for a type inside a frozen value (a user type's field): a
// collection or a user type as frozen<...> too (frozen<set<text>>,
// frozen<point>).
std::string cql_type_frozen_message_text(const CqlType& type);

// EmptyType (every value zero bytes long) has no kind of its own either: it
// is Custom of this name.
inline constexpr std::string_view kEmptyTypeName = "empty";

// Vectors have no kind of their own: a vector is Custom whose name is its CQL
// text and whose single argument is the element type.
CqlType vector_type(CqlType element, std::uint32_t dimension);
// Whether the type is such a vector (its element as its one argument), and
// its dimension as its name writes it ("2" of vector<float, 2>; empty for a
// type that is no vector).
bool is_vector_type(const CqlType& type);
std::string_view vector_dimension_text(const CqlType& type);

// The one reader of type text into a tree, for every text that comes from
// outside: CQL type text (the names of types/native_type_names.h, frozen<...>,
// nested collections, tuples, vector<T, n>, empty; case-insensitive) and
// Cassandra's marshal class names (types/marshal_type.h), the two forms mixed
// freely. A name that reads as a user type name becomes UdtName, and so does
// any name in double quotes (a quote inside doubled: "int", "my type"), as
// CQL names a user type whose name would read otherwise; any other unknown
// name is Custom. `UdtRegistry::resolve_user_types` fills user types in.
//
// Freezing is Cassandra's: inside a frozen value everything is frozen and a
// tuple always is, so the tree holds Frozen only at the outermost frozen
// level and never around a tuple, whichever form named the type (the marshal
// form writes FrozenType only there; CQL text may repeat it at every level).
// Malformed text (an empty type or argument, a map without two arguments,
// unbalanced brackets, nesting beyond 32 levels) is a Schema error.
Result<CqlType> parse_cql_type(std::string_view text);

}  // namespace hx
