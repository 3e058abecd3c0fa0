/*
 * Turns a run of Value pointers into one Arrow array by recursion over the CQL type.
 * build_element_array picks a builder by the type's kind: scalars go to the shared scalar builder,
 * while the list, map and struct builders gather pointers to their children in a new vector and
 * call it again on that. The pointers lead into the caller's values, so those must stay alive and
 * unmoved until the outermost call returns. The first error at any depth ends the whole build, and
 * no partial array comes out.
 */
#include "export/element_arrays.h"

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "export/array_building.h"
#include "export/arrow_types.h"
#include "types/value_text.h"

namespace hx::exporting {
namespace {

using detail::ArrayPtr;
using detail::Entries;
using detail::holds_no_value;
using detail::MessageContext;
using detail::ScalarRule;
using detail::unwrap_frozen;
using Kind = CqlType::Kind;
using VK = Value::Kind;

std::string got(std::string_view expected, const Value& value) {
  return fmt::format("expected {} value, got {}", expected, debug_value(value));
}

// Custom types have no typed array: every value is written as its text.
// Null is tested before unwrapping, so a frozen Null is rendered, not nulled.
Result<ArrayPtr> build_custom(Entries entries) {
  arrow::StringBuilder builder(detail::export_memory_pool());
  for (const Value* entry : entries) {
    // The pointer test has to come first, because the null test beside it dereferences the entry.
    arrow::Status st = entry == nullptr || holds_no_value(*entry) ? builder.AppendNull()
                                                                  : builder.Append(format_value(*entry));
    if (!st.ok()) return fail(convert_arrow_error(st));
  }
  ArrayPtr out;
  if (auto st = builder.Finish(&out); !st.ok()) return fail(convert_arrow_error(st));
  return out;
}

// A tuple without element types or a UDT without fields: Utf8 of the value's
// text, the value being of the type's own kind.
Result<ArrayPtr> build_memberless(VK accepted, std::string_view word, Entries entries) {
  arrow::StringBuilder builder(detail::export_memory_pool());
  for (const Value* entry : entries) {
    arrow::Status st;
    if (entry == nullptr) {
      st = builder.AppendNull();
    } else {
      // Unlike in build_custom, the wrappers come off before the null test, so a frozen Null gives
      // a null slot and the text is that of the inner value.
      const Value& value = unwrap_frozen(*entry);
      if (holds_no_value(value)) {
        st = builder.AppendNull();
      } else if (value.kind() == accepted) {
        st = builder.Append(format_value(value));
      } else {
        return fail(kind_mismatch_error(got(word, value)));
      }
    }
    if (!st.ok()) return fail(convert_arrow_error(st));
  }
  ArrayPtr out;
  if (auto st = builder.Finish(&out); !st.ok()) return fail(convert_arrow_error(st));
  return out;
}

// Needs type.args[0], which the caller has checked. The entries [a, b], null, [] and [c] give the
// children a, b, c, the offsets 0, 2, 2, 2, 3 and the validity true, false, true, true: a null and
// an empty list both repeat the offset before them, and only the validity tells them apart.
Result<ArrayPtr> build_list(const CqlType& type, Entries entries, const std::string* column) {
  std::vector<std::int32_t> offsets;
  offsets.reserve(entries.size() + 1);
  offsets.push_back(0);
  std::vector<bool> valid;
  valid.reserve(entries.size());
  std::vector<const Value*> children;
  for (const Value* entry : entries) {
    const Value* value = entry == nullptr ? nullptr : &unwrap_frozen(*entry);
    if (value == nullptr || holds_no_value(*value)) {
      valid.push_back(false);
    } else if (value->kind() == VK::List || value->kind() == VK::Set) {
      valid.push_back(true);
      // Both branches have to be lvalues of one type. Otherwise the reference would bind to a
      // temporary copy, and the pointers stored in children would dangle once this block ends.
      const auto& elements = value->kind() == VK::List ? value->get<VK::List>() : value->get<VK::Set>();
      // A null element is pushed like any other, so that the offsets still count it; marking it
      // null is left to the child's builder.
      for (const Value& e : elements) children.push_back(&e);
      // The count is checked here, before the cast below narrows it to 32 bits.
      HX_TRY(detail::check_offset(children.size()));
    } else {
      return fail(kind_mismatch_error(got("List/Set", *value)));
    }
    offsets.push_back(static_cast<std::int32_t>(children.size()));
  }
  HX_ASSIGN_OR_RETURN(ArrayPtr child, build_element_array(type.args[0], children, column));
  std::int64_t null_count = 0;
  HX_ASSIGN_OR_RETURN(auto validity, detail::make_validity(valid, null_count));
  return std::make_shared<arrow::ListArray>(cql_type_to_arrow(type), static_cast<std::int64_t>(entries.size()),
                                            detail::make_offsets(std::move(offsets)), std::move(child),
                                            std::move(validity), null_count);
}

// Needs two type arguments, which the caller has checked. Keys and values go into parallel
// vectors, so one offsets buffer serves both: {k1: v1, k2: v2}, null, {k3: v3} gives 0, 2, 2, 3.
// Pairs keep the order the value holds them in, and repeated keys are not looked for. A null value
// is passed on, but a single null key fails the whole array.
Result<ArrayPtr> build_map(const CqlType& type, Entries entries, const std::string* column) {
  std::vector<std::int32_t> offsets;
  offsets.reserve(entries.size() + 1);
  offsets.push_back(0);
  std::vector<bool> valid;
  valid.reserve(entries.size());
  std::vector<const Value*> keys;
  std::vector<const Value*> values;
  for (const Value* entry : entries) {
    const Value* value = entry == nullptr ? nullptr : &unwrap_frozen(*entry);
    if (value == nullptr || holds_no_value(*value)) {
      valid.push_back(false);
    } else if (value->kind() == VK::Map) {
      valid.push_back(true);
      for (const MapEntry& pair : value->get<VK::Map>()) {
        // The key field admits no null slot.
        if (holds_no_value(unwrap_frozen(pair.key))) {
          return fail(convert_error("null key in map is not allowed in Arrow MapArray"));
        }
        keys.push_back(&pair.key);
        values.push_back(&pair.value);
      }
      // Each pair adds one key and one value, so checking the keys covers the values too.
      HX_TRY(detail::check_offset(keys.size()));
    } else {
      return fail(kind_mismatch_error(got("Map", *value)));
    }
    offsets.push_back(static_cast<std::int32_t>(keys.size()));
  }
  HX_ASSIGN_OR_RETURN(ArrayPtr key_array, build_element_array(type.args[0], keys, column));
  HX_ASSIGN_OR_RETURN(ArrayPtr value_array, build_element_array(type.args[1], values, column));
  std::int64_t null_count = 0;
  HX_ASSIGN_OR_RETURN(auto validity, detail::make_validity(valid, null_count));
  return std::make_shared<arrow::MapArray>(cql_type_to_arrow(type), static_cast<std::int64_t>(entries.size()),
                                           detail::make_offsets(std::move(offsets)), key_array, value_array,
                                           validity, null_count);
}

// Tuples and UDTs: every entry is checked before any member is built, then
// one child array per member from the members of all entries.
Result<ArrayPtr> build_struct(const CqlType& type, Entries entries, const std::string* column) {
  const bool is_tuple = type.kind == Kind::Tuple;
  const VK accepted = is_tuple ? VK::Tuple : VK::Udt;
  std::vector<const Value*> unwrapped;
  unwrapped.reserve(entries.size());
  std::vector<bool> valid;
  valid.reserve(entries.size());
  for (const Value* entry : entries) {
    const Value* value = entry == nullptr ? nullptr : &unwrap_frozen(*entry);
    if (value != nullptr && !holds_no_value(*value) && value->kind() != accepted) {
      return fail(kind_mismatch_error(got(is_tuple ? "Tuple" : "Udt", *value)));
    }
    // A non-null pointer in unwrapped is therefore of the accepted kind, which the typed get calls
    // below rely on.
    const bool present = value != nullptr && value->kind() == accepted;
    unwrapped.push_back(present ? value : nullptr);
    valid.push_back(present);
  }

  std::vector<ArrayPtr> children;
  children.reserve(type.args.size());
  // One buffer serves every member in turn. Each pass overwrites all its slots, and the child
  // array is built from it before the next pass begins.
  std::vector<const Value*> members(entries.size());
  for (std::size_t i = 0; i < type.args.size(); ++i) {
    for (std::size_t row = 0; row < unwrapped.size(); ++row) {
      // Stays in place for a null row, a tuple shorter than its type, and a UDT field that is
      // missing or has no value. A null row needs its slot as well, because a struct's children
      // are as long as the struct: the tuples (1, 2) and null under a type of three elements give
      // the children [1, null], [2, null] and [null, null].
      const Value* member = &detail::shared_null();
      if (const Value* value = unwrapped[row]) {
        if (is_tuple) {
          const auto& elements = value->get<VK::Tuple>();
          if (i < elements.size()) member = &elements[i];
        } else {
          const std::string_view name = i < type.field_names.size() ? std::string_view(type.field_names[i]) : "";
          // Fields are matched by name, not by position, so a value may hold them in another order
          // than the type. With the type's fields street and zip, a value holding only zip gives a
          // null street and its own zip.
          for (const UdtField& field : value->get<VK::Udt>().fields) {
            if (field.name != name) continue;
            if (field.value) member = &*field.value;
            // The first field of the name decides, even when it has no value.
            break;
          }
        }
      }
      members[row] = member;
    }
    HX_ASSIGN_OR_RETURN(ArrayPtr child, build_element_array(type.args[i], members, column));
    children.push_back(std::move(child));
  }
  std::int64_t null_count = 0;
  HX_ASSIGN_OR_RETURN(auto validity, detail::make_validity(valid, null_count));
  return std::make_shared<arrow::StructArray>(cql_type_to_arrow(type), static_cast<std::int64_t>(entries.size()),
                                              children, std::move(validity), null_count);
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> build_element_array(const CqlType& input, std::span<const Value* const> entries,
                                                          const std::string* column) {
  const CqlType& type = detail::strip_frozen(input);
  const MessageContext element{nullptr, false, column};
  auto scalar = [&](ScalarRule rule, std::string_view word) {
    return detail::build_scalar_array(rule, word, entries, element);
  };
  switch (type.kind) {
    case Kind::Boolean: return scalar(ScalarRule::Boolean, "Boolean");
    case Kind::TinyInt: return scalar(ScalarRule::Int8, "TinyInt");
    case Kind::SmallInt: return scalar(ScalarRule::Int16, "SmallInt");
    case Kind::Int: return scalar(ScalarRule::Int32, "Int");
    case Kind::BigInt: return scalar(ScalarRule::Int64, "BigInt");
    case Kind::Counter: return scalar(ScalarRule::Int64Counter, "Counter");
    case Kind::Float: return scalar(ScalarRule::Float32, "Float");
    case Kind::Double: return scalar(ScalarRule::Float64, "Double");
    case Kind::Text:
    case Kind::Ascii:
    case Kind::Varchar: return scalar(ScalarRule::Text, "Text");
    case Kind::Blob: return scalar(ScalarRule::Blob, "Blob");
    case Kind::Timestamp: return scalar(ScalarRule::Timestamp, "Timestamp");
    case Kind::Date: return scalar(ScalarRule::Date, "Date");
    case Kind::Time: return scalar(ScalarRule::Time, "Time");
    case Kind::Uuid:
    case Kind::TimeUuid: return scalar(ScalarRule::Uuid, "Uuid");
    case Kind::Inet: return scalar(ScalarRule::InetText, "Inet");
    case Kind::Duration: return scalar(ScalarRule::DurationText, "Duration");
    case Kind::Decimal: return scalar(ScalarRule::Decimal, "Decimal");
    case Kind::Varint: return scalar(ScalarRule::Varint, "Varint");
    case Kind::List:
    case Kind::Set:
      // Without an element type there is no child to build, and build_list would read past the end
      // of args. This path checks no kinds: whatever the value is, its text is written.
      if (type.args.empty()) return build_custom(entries);
      return build_list(type, entries, column);
    case Kind::Map:
      // build_map reads both args[0] and args[1], so a map with a single type argument is written
      // as text too.
      if (type.args.size() < 2) return build_custom(entries);
      return build_map(type, entries, column);
    case Kind::Tuple:
      // Also text, but here a value of another kind is still refused, which build_custom would not
      // do.
      if (type.args.empty()) return build_memberless(VK::Tuple, "Tuple", entries);
      return build_struct(type, entries, column);
    case Kind::Udt:
      if (type.args.empty()) return build_memberless(VK::Udt, "Udt", entries);
      return build_struct(type, entries, column);
    case Kind::Custom:
    case Kind::UdtName:
    case Kind::Frozen: return build_custom(entries);
  }
  // The switch has no default label, so a compiler can warn about a kind left out of it; this
  // return serves a value outside the enumerators.
  return build_custom(entries);
}

}  // namespace hx::exporting
