// Cassandra's choice of a native function for a call (its FunctionResolver):
// the signatures a name has, how an argument meets a parameter's type, and
// which signature a call takes given its arguments and the type its place
// gives its result, refused with Cassandra's messages where none or several
// fit. Operations (+ - * / % and the sign) are functions too, one signature
// for every pair of number types.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "types/cql_type.h"

namespace hx::query {

// How a term meets a type in Cassandra's assignment test.
enum class Assignment : std::uint8_t { No, Weak, Exact };

// One signature of a native function.
struct NativeSignature {
  std::string name;  // as Cassandra names the function: system.todate, system._add
  std::vector<CqlType> parameters;
  CqlType result;
};

// The signature as Cassandra lists it: system.todate : (timestamp) -> date.
std::string signature_text(const NativeSignature& signature);

// A value of type `from` meeting `to` (AbstractType.testAssignment): the
// same type exactly, one whose values `to` reads weakly (value_compatible;
// a blob reads any value), any other not at all. Frozen is no difference.
Assignment type_assignment(const CqlType& from, const CqlType& to);

// What a function name stands for among Cassandra's native functions.
enum class NativeKind : std::uint8_t {
  Signatures,   // a function of fixed signatures the engine computes
  Cast,         // CAST(x AS t) or cast_as_t(x): signatures by the target type
  ToJson,       // toJson(x): a function of any argument type
  Token,        // token(...): the table's partition key
  NotComputed,  // one of Cassandra's the engine does not compute
  Unknown,      // no native function
};

struct NativeFunction {
  NativeKind kind = NativeKind::Unknown;
  std::string name;                       // the name as called, lower case: todate, to_date
  std::vector<NativeSignature> signatures;  // Signatures and Cast, in the order messages list them
};

// The native function a call names (any case).
NativeFunction native_function(const cql::FunctionCall& call);

// The one signature of a native function of one the engine computes (a
// blob conversion, minTimeuuid, maxTimeuuid), by its name (any case).
std::optional<NativeSignature> single_native_signature(std::string_view name);

// The signatures of an operation, as Cassandra declares them: for each pair
// of number types (tinyint, smallint, int, bigint, float, double, decimal,
// varint, counter) the type as wide as the wider (a floating one when either
// is), a timestamp or date plus or minus a duration, and text joined to text
// (+ of text and ascii); the sign of each number type.
const std::vector<NativeSignature>& operation_signatures(cql::ArithmeticOperator op);

// The signatures of SUM and AVG, one of each number type, in the order Cassandra 5.0 lists them in its messages; none for the
// other aggregates, which take any type.
const std::vector<NativeSignature>& aggregate_signatures(cql::AggregateKind kind);

// Whether the engine computes an operation of this signature: one of
// numbers. Text joined to text and a date or timestamp moved by a duration,
// which Cassandra computes, are not.
bool computes_operation(const NativeSignature& signature);

// Refuses an operation of a signature the engine does not compute when the
// statement is read, whatever the table holds, naming it by `text`: "Text
// concatenation is not supported: c_text + 'a'", "Date and timestamp
// arithmetic with durations is not supported: c_timestamp + c_duration".
Status check_operation_computed(const NativeSignature& signature, std::string_view text);

// Refuses a term that calls, anywhere inside it, one of Cassandra's native
// functions the engine does not compute ("Function abs is not supported"),
// the first in written order.
Status check_calls_computed(const cql::SelectExpression& term);

// An argument as resolution sees it: how it meets a type (none where this
// system cannot tell, and then nothing is resolved), its text in messages,
// and whether it is a bind marker.
struct ResolutionArgument {
  std::function<std::optional<Assignment>(const CqlType&)> meets;
  std::string text;
  bool marker = false;
};

// What a call is as messages name it: the function's name as called, or an
// operation's symbol.
struct CallName {
  std::string name;
  std::optional<char> operation;  // '+', '-', '*', '/', '%'
  bool negation = false;
};

// An operation as messages name it: its symbol, or the sign's function.
CallName operation_call_name(cql::ArithmeticOperator op);

// The signature of `candidates` a call of `arguments` takes where its result
// meets `receiver` (none: a select item, whose result nothing types), as
// Cassandra picks it: one candidate alone takes the call when each argument
// meets its parameter at all ("Type error: 'a' cannot be passed as argument
// 0 of function system.intasblob of type int"); among several, those whose
// result the receiver reads, the first every argument meets exactly, else
// the only one they all meet. None is "Invalid call to function ..., none
// of its type signatures match (...)" or, of an operation, "the '+'
// operation is not supported between a and b"; several are "Ambiguous call
// ..." or, of an operation, the one whose parameters are both the
// receiver's type (no bind marker among the arguments), else "Ambiguous '+'
// operation with args a and b: ...". None returned when an argument's fit
// cannot be told.
Result<std::optional<NativeSignature>> pick_signature(const std::vector<NativeSignature>& candidates,
                                                      const std::vector<ResolutionArgument>& arguments,
                                                      const CqlType* receiver, const CallName& called);

// Whether a value of type `from` may stand where one of `to` is expected, as
// Cassandra lets a function's result or a column meet another native type
// (isValueCompatibleWith).
bool value_compatible(CqlType::Kind to, CqlType::Kind from);

}  // namespace hx::query
