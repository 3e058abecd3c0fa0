/*
 * Checks how user-defined type values are decoded and how their names are resolved against a
 * UdtRegistry. Helpers build the bytes in three shapes: self-described (names and type ids in the
 * header), definition form (a header that cannot be decoded, so the registered definition must
 * supply the fields) and bare field values without a header. Tests feed these to
 * parse_typed_value, which starts from a type id, or to parse_value_by_cql_type, which starts from
 * a CQL type, and look at fields, keyspace and errors. The last tests need no value bytes and
 * cover definition lookup and type names.
 */
#include "format/values/udt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/resolved_type.h"
#include "base/vint.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;
using Id = NativeTypeId;

void append(B& out, const B& more) { out.insert(out.end(), more.begin(), more.end()); }
// The name has a zigzag vint length and no terminator: "line" is written as 0x08 and four
// characters.
void put_name(B& out, std::string_view name) {
  write_unsigned_vint(zigzag_encode(static_cast<std::int64_t>(name.size())), out);
  out.insert(out.end(), name.begin(), name.end());
}
// Big-endian two's complement, so -1 becomes four 0xFF bytes. The value is made unsigned before it
// is shifted.
void append_i32(B& out, std::int32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
// A field value: nullopt writes length -1.
void put_field(B& out, const std::optional<B>& bytes) {
  // Null and empty differ on the wire: nullopt is length -1 with no data, while an empty vector is
  // length 0.
  if (!bytes) return append_i32(out, -1);
  append_i32(out, static_cast<std::int32_t>(bytes->size()));
  append(out, *bytes);
}

// One field of a self-described value: its name, its type id and its bytes, or nullopt for null.
// In an initializer, {} gives nullopt but B{} gives present, empty bytes.
struct Field {
  std::string name;
  std::uint8_t id;
  std::optional<B> bytes;
};

// The self-described form.
B self_described(std::string_view type_name, const std::vector<Field>& fields) {
  B out;
  put_name(out, type_name);
  write_unsigned_vint(zigzag_encode(static_cast<std::int64_t>(fields.size())), out);
  // All descriptors come before the first value, so the two loops cannot be merged. Values carry
  // no name and are matched to descriptors by position.
  for (const auto& f : fields) {
    put_name(out, f.name);
    out.push_back(f.id);
  }
  for (const auto& f : fields) put_field(out, f.bytes);
  return out;
}

const B kInt7 = {0, 0, 0, 7};

UdtRegistry user_registry() {
  UdtRegistry registry;
  // The user's own "address" and "person", unlike any built-in example type.
  registry.register_udt(UdtDefinition{"ks", "address", {{"line", CqlType(CqlType::Kind::Text), true},
                                                         {"number", CqlType(CqlType::Kind::Int), true}}});
  // The field home names its type as Custom, which the decoder has to look up in the registry to
  // find address.
  registry.register_udt(UdtDefinition{"ks", "person", {{"home", CqlType::custom("address"), true},
                                                        {"born", CqlType(CqlType::Kind::Date), true}}});
  return registry;
}

// The reference points into v, so v has to outlive it.
const UdtValue& udt_of(const Value& v) { return v.get<Value::Kind::Udt>(); }

TEST(UdtValueTest, SelfDescribedValueRoundTrips) {
  // The third field is null, since {} leaves its optional empty.
  const B bytes = self_described("address", {{"line", 0x0D, B{'x'}}, {"number", 0x09, kInt7}, {"gone", 0x0D, {}}});
  auto r = parse_typed_value(bytes, Id::Udt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rest.empty());
  const UdtValue& udt = udt_of(r->value);
  // Without a caller's definition the keyspace is unknown; no built-in
  // definition claims the name.
  EXPECT_EQ(udt.keyspace, "unknown");
  EXPECT_EQ(udt.type_name, "address");
  // The count is asserted before the fields are indexed below.
  ASSERT_EQ(udt.fields.size(), 3u);
  EXPECT_TRUE(values_equal(*udt.fields[0].value, Value::text("x")));
  EXPECT_TRUE(values_equal(*udt.fields[1].value, Value::integer(7)));
  EXPECT_FALSE(udt.fields[2].value.has_value());
  // bytes -> Value -> bytes
  std::vector<Field> back;
  // The header is rebuilt from the decoded value. A null has no kind to tell its id, so 0x0D is
  // filled in, which is what the one null field was declared with. The integer can be written as
  // kInt7 because its value was checked above.
  for (const auto& f : udt.fields) {
    if (!f.value) back.push_back({f.name, 0x0D, std::nullopt});
    else if (f.value->kind() == Value::Kind::Text) {
      const auto& t = f.value->get<Value::Kind::Text>();
      back.push_back({f.name, 0x0D, B(t.begin(), t.end())});
    } else back.push_back({f.name, 0x09, kInt7});
  }
  EXPECT_EQ(self_described(udt.type_name, back), bytes);
}

TEST(UdtValueTest, CallerDefinitionGivesTheKeyspace) {
  const UdtRegistry registry = user_registry();
  const B bytes = self_described("address", {{"line", 0x0D, B{'x'}}});
  auto r = parse_typed_value(bytes, Id::Udt, TypedValueContext{&registry, "ks"});
  ASSERT_TRUE(r);
  EXPECT_EQ(udt_of(r->value).keyspace, "ks");
  // The same registry is asked for a keyspace that has no address. The value still decodes, as it
  // describes itself, but the definition in ks is not borrowed.
  auto other = parse_typed_value(bytes, Id::Udt, TypedValueContext{&registry, "elsewhere"});
  ASSERT_TRUE(other);
  EXPECT_EQ(udt_of(other->value).keyspace, "unknown");
}

// A zero-length number, date or time is a value of its own (Cassandra
// stores and orders it), neither null nor zero.
TEST(UdtValueTest, EmptyFieldsByTypeIdAndByType) {
  const B bytes = self_described("t", {{"d", 0x11, B{}}, {"s", 0x13, B{}}, {"b", 0x14, B{}}, {"ts", 0x0B, B{}}});
  auto r = parse_typed_value(bytes, Id::Udt);
  ASSERT_TRUE(r);
  for (const auto& field : udt_of(r->value).fields) {
    // A missing optional would mean that the empty field was read as null. The assert also
    // protects the dereference below.
    ASSERT_TRUE(field.value) << field.name;
    EXPECT_EQ(field.value->kind(), Value::Kind::Empty) << field.name;
  }

  struct Case {
    CqlType type;
    Value expected;
  };
  // The text type is the exception, since an empty string is an ordinary text value. A frozen type
  // keeps its wrapper around the empty value.
  const std::vector<Case> cases = {
      {CqlType(CqlType::Kind::Date), Value::empty()},
      {CqlType(CqlType::Kind::Time), Value::empty()},
      {CqlType(CqlType::Kind::Timestamp), Value::empty()},
      {CqlType(CqlType::Kind::TinyInt), Value::empty()},
      {CqlType(CqlType::Kind::SmallInt), Value::empty()},
      {CqlType(CqlType::Kind::Float), Value::empty()},
      {CqlType(CqlType::Kind::Double), Value::empty()},
      {CqlType(CqlType::Kind::Varint), Value::empty()},
      {CqlType(CqlType::Kind::Text), Value::text("")},
      {CqlType::frozen(CqlType::list(CqlType(CqlType::Kind::Int))), Value::frozen(Value::empty())},
      {CqlType::udt("p", {}), Value::empty()},
  };
  for (const auto& c : cases) EXPECT_TRUE(values_equal(empty_value_for_cql_type(c.type), c.expected)) << cql_type_debug(c.type);
}

// Definition form: a header whose descriptors do not decode (an invalid type
// id), followed by the values in the order of the caller's definition.
B definition_form(std::string_view type_name, const std::vector<std::optional<B>>& values) {
  B out;
  put_name(out, type_name);
  out.push_back(0x02);  // one descriptor
  put_name(out, "zz");
  out.push_back(0x0A);  // not a valid id: the self-described form fails
  // The values have no names or ids, so their order has to match the fields of the definition.
  for (const auto& v : values) put_field(out, v);
  return out;
}

TEST(UdtValueTest, DefinitionFormUsesTheCallersDefinition) {
  const UdtRegistry registry = user_registry();
  // The header lists one field, "zz", while two values follow. Getting line and number back shows
  // that the fields came from the registry and not from the header.
  const B address = definition_form("address", {B{'h', 'i'}, kInt7});
  auto r = parse_typed_value(address, Id::Udt, TypedValueContext{&registry, "ks"});
  ASSERT_TRUE(r);
  const UdtValue& udt = udt_of(r->value);
  EXPECT_EQ(udt.keyspace, "ks");
  ASSERT_EQ(udt.fields.size(), 2u);
  EXPECT_EQ(udt.fields[0].name, "line");
  EXPECT_TRUE(values_equal(*udt.fields[1].value, Value::integer(7)));
}

TEST(UdtValueTest, ValueOfAnUndefinedTypeIsRefusedNotReadWithBuiltInFields) {
  // "person" was a built-in example; data of a person type nobody defined
  // must not be read with its fields.
  const B bytes = definition_form("person", {B(16, 0), B{'a'}, B{'b'}});
  // Neither way of reading is open: the header has an invalid id, and no context gives a
  // definition. An empty registry with a keyspace must not change that.
  EXPECT_FALSE(parse_typed_value(bytes, Id::Udt));
  UdtRegistry empty;
  EXPECT_FALSE(parse_typed_value(bytes, Id::Udt, TypedValueContext{&empty, "system"}));
}

TEST(UdtValueTest, NestedUserTypesFromSchemaText) {
  const UdtRegistry registry = user_registry();
  // person.home is Custom("address") as schema text parses it; its value is a
  // self-described address, born an empty date.
  const B home = self_described("address", {{"line", 0x0D, B{'q'}}});
  // Two layouts are nested here: the outer person needs its definition, while the home field
  // inside describes itself.
  const B person = definition_form("person", {home, B{}});
  auto r = parse_typed_value(person, Id::Udt, TypedValueContext{&registry, "ks"});
  ASSERT_TRUE(r);
  const UdtValue& udt = udt_of(r->value);
  ASSERT_EQ(udt.fields.size(), 2u);
  ASSERT_TRUE(udt.fields[0].value);
  // The keyspace and registry of the outer value also apply to the nested one, otherwise this
  // would be "unknown".
  EXPECT_EQ(udt_of(*udt.fields[0].value).keyspace, "ks");
  EXPECT_EQ(udt.fields[1].value->kind(), Value::Kind::Empty);

  // Bare field values of the nested address (no header) decode as well.
  B bare;
  // Just the two length-prefixed values, "z" and a null, with no type name or count. The field
  // names and types come from the registered address.
  put_field(bare, B{'z'});
  put_field(bare, std::nullopt);
  auto nested = parse_value_by_cql_type(bare, CqlType::custom("address"), "ks", &registry);
  ASSERT_TRUE(nested) << nested.error().to_string();
  EXPECT_EQ(udt_of(*nested).fields.size(), 2u);

  // Bytes that are neither form fail the enclosing value with Verify.
  const B broken = definition_form("person", {B{0x01, 0x02, 0x03}, B{}});
  auto bad = parse_typed_value(broken, Id::Udt, TypedValueContext{&registry, "ks"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ParseCode::Verify);
  // The same three bytes, parsed directly, give an Error whose message names the type, where
  // parse_typed_value gives a parse code.
  auto direct = parse_value_by_cql_type(B{0x01, 0x02, 0x03}, CqlType::custom("address"), "ks", &registry);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), "Failed to parse nested UDT 'address'");
}

TEST(UdtValueTest, InlineTypeDescriptionDecodesWithoutARegistry) {
  const CqlType point = CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}, {"y", CqlType(CqlType::Kind::Int)}});
  B bare;
  put_field(bare, kInt7);
  put_field(bare, B{0, 0, 0, 8});
  // The type carries its own field names and types, so a null registry is enough to decode the
  // bare values.
  auto r = parse_value_by_cql_type(bare, point, "ks", nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(values_equal(*udt_of(*r).fields[1].value, Value::integer(8)));
}

TEST(UdtValueTest, UndefinedUdtNamesMustDescribeThemselves) {
  const UdtRegistry registry = user_registry();
  const B self = self_described("Gadget", {{"n", 0x09, kInt7}});
  auto r = parse_value_by_cql_type(self, CqlType::udt_name("Gadget"), "ks", &registry);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(udt_of(*r).type_name, "Gadget");
  // The keyspace passed in is ks, but it is not attached to a type that has no definition there.
  EXPECT_EQ(udt_of(*r).keyspace, "unknown");
  // These four bytes are a valid integer but do not describe a Gadget, and without a definition
  // there is no other way to read them.
  auto refused = parse_value_by_cql_type(kInt7, CqlType::udt_name("Gadget"), "ks", &registry);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to parse nested UDT 'Gadget'");
}

// Collections inside user-type fields are in Cassandra's layout: a 4-byte
// count, then each element with a 4-byte length; no null elements.
TEST(UdtValueTest, ListsByElementTypeReadCassandrasLayout) {
  B bytes;
  // The list is the count 2, then length 4 with the integer 7, then length 0. The zero-length
  // element becomes Empty and is kept in the list.
  append_i32(bytes, 2);
  put_field(bytes, kInt7);
  put_field(bytes, B{});
  auto r = parse_value_by_cql_type(bytes, CqlType::list(CqlType(CqlType::Kind::Int)), "ks", nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(values_equal(*r, Value::list({Value::integer(7), Value::empty()})));
  B with_null;
  append_i32(with_null, 1);
  append_i32(with_null, -1);
  // The first input declares one element of length -1, a null. The second is a single byte, too
  // short for the 4-byte count. Sets are used here, so the layout is checked for them as well.
  for (const B& bad_bytes : {with_null, B{0x02}}) {
    auto bad = parse_value_by_cql_type(bad_bytes, CqlType::set(CqlType(CqlType::Kind::Int)), "ks", nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Corruption);
  }
}

TEST(UdtValueTest, MapsByTypeAndPrimitiveFailures) {
  B bytes;
  // The count is of entries, not of single items: 1 stands for one key and one value, each with
  // its own length.
  append_i32(bytes, 1);
  put_field(bytes, B{'k'});
  put_field(bytes, kInt7);
  auto r = parse_value_by_cql_type(bytes, CqlType::map(CqlType(CqlType::Kind::Text), CqlType(CqlType::Kind::Int)),
                                   "ks", nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(values_equal(*r, Value::map({MapEntry{Value::text("k"), Value::integer(7)}})));
  // An int needs four bytes and gets two.
  auto bad = parse_value_by_cql_type(B{0, 1}, CqlType(CqlType::Kind::Int), "ks", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Corruption);
  // varint and inet are their bytes, without a length of their own.
  auto varint = parse_value_by_cql_type(B{0xFF, 0x7F}, CqlType(CqlType::Kind::Varint), "ks", nullptr);
  ASSERT_TRUE(varint);
  EXPECT_TRUE(values_equal(*varint, Value::varint({0xFF, 0x7F})));
  // Frozen adds nothing to the bytes. It shows up only as a wrapper around the decoded value.
  auto frozen = parse_value_by_cql_type(kInt7, CqlType::frozen(CqlType(CqlType::Kind::Int)), "ks", nullptr);
  ASSERT_TRUE(frozen);
  EXPECT_TRUE(values_equal(*frozen, Value::frozen(Value::integer(7))));
}

TEST(UdtValueTest, DeeplyNestedUserTypesAreRefused) {
  B inner = self_described("leaf", {{"v", 0x09, kInt7}});
  // Each round makes the previous value the only field of a new one, so the leaf ends up under 40
  // wrappers. The test requires a depth limit below that but does not fix its number.
  for (int i = 0; i < 40; ++i) inner = self_described("wrap", {{"inner", 0x30, inner}});
  auto r = parse_typed_value(inner, Id::Udt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ParseCode::TooDeep);

  // A registered type that contains itself cannot recurse without end.
  UdtRegistry registry;
  // The definition refers to itself, so it sets no end to the nesting, and the depth depends on
  // the data alone.
  registry.register_udt(UdtDefinition{"ks", "loop", {{"next", CqlType::custom("loop"), true}}});
  B bytes;
  for (int i = 0; i < 40; ++i) {
    B outer;
    // Each level adds a 4-byte length before the previous bytes. Starting from nothing, 40 rounds
    // give 160 bytes, so very little input asks for deep recursion.
    put_field(outer, bytes);
    bytes = outer;
  }
  auto loop = parse_value_by_cql_type(bytes, CqlType::custom("loop"), "ks", &registry);
  ASSERT_FALSE(loop);
  // This entry point returns an Error, so the failure is seen as Corruption and not as a parse
  // code.
  EXPECT_EQ(loop.error().kind(), ErrorKind::Corruption);
}

TEST(UdtValueTest, ResolveDefinitionChecksDependencies) {
  UdtRegistry registry;
  auto missing = resolve_udt_definition(registry, "ks", "address");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Schema error: UDT 'address' not found in keyspace 'ks'");
  // The outer type is found, but its field refers to inner, which is not registered yet. Resolving
  // has to fail on the dependency as well as on the type itself.
  registry.register_udt(UdtDefinition{"ks", "outer", {{"in", CqlType::udt("inner", {}), true}}});
  auto dependency = resolve_udt_definition(registry, "ks", "outer");
  ASSERT_FALSE(dependency);
  EXPECT_EQ(dependency.error().kind(), ErrorKind::Schema);
  // Adding inner, even without fields, is enough: outer resolves without being registered again,
  // so dependencies are looked up at the time of the call.
  registry.register_udt(UdtDefinition{"ks", "inner", {}});
  EXPECT_TRUE(resolve_udt_definition(registry, "ks", "outer"));
}

// A user type named with its keyspace is looked up in that keyspace, not in
// the one the text is read in.
TEST(UdtTypeNames, AKeyspaceQualifiedNameIsResolvedInItsKeyspace) {
  const UdtRegistry registry = user_registry();
  struct Case {
    std::string text;
    bool frozen;
  };
  for (const Case& c : std::vector<Case>{{"ks.address", false}, {"frozen<ks.address>", true}}) {
    SCOPED_TRACE(c.text);
    // The text is read in a keyspace that has no address, so the lookup succeeds only if the ks
    // prefix is followed.
    auto type = test::resolved_type(c.text, registry, "elsewhere");
    ASSERT_TRUE(type) << type.error().to_string();
    // This points into type, and later into its first argument, so type has to stay alive and
    // unchanged while t is used.
    const CqlType* t = &*type;
    if (c.frozen) {
      ASSERT_EQ(t->kind, CqlType::Kind::Frozen);
      t = &t->args.at(0);
    }
    ASSERT_EQ(t->kind, CqlType::Kind::Udt);
    EXPECT_EQ(t->name, "address");
    // The text holds just a name, so the field names must have been filled in from the registered
    // definition.
    EXPECT_EQ(t->field_names, (std::vector<std::string>{"line", "number"}));
  }
  // Names not defined stay names: a bare lower-case word as Custom, a
  // qualified one as a user type name.
  for (const auto& [unknown, kind] : std::vector<std::pair<std::string, CqlType::Kind>>{
           {"address", CqlType::Kind::Custom},
           {"other.address", CqlType::Kind::UdtName},
           {"ks.nowhere", CqlType::Kind::UdtName}}) {
    // An unknown name is not an error at this stage. The last two cases differ in what is absent:
    // nothing is registered under other, while ks exists but has no type nowhere.
    auto type = test::resolved_type(unknown, registry, "elsewhere");
    ASSERT_TRUE(type) << unknown;
    EXPECT_EQ(type->kind, kind) << unknown;
  }
}

}  // namespace
}  // namespace hx
