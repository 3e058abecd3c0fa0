/*
 * Finds the signature that a function call, cast, aggregate or operation takes. native_function
 * sorts a call into a kind and, where it has them, lists its candidate signatures; operators and
 * aggregates have fixed lists of their own, built on first use and shared from then on.
 * pick_signature weighs such a list against the arguments and the type the result has to meet. The
 * lists of operators also hold signatures the engine does not compute, so a picked operation still
 * has to pass check_operation_computed.
 */
#include "query/function_resolution.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii_case.h"
#include "query/projection.h"
#include "query/scalar_functions.h"
#include "query/select_plan.h"

namespace hx::query {
namespace {

using C = CqlType::Kind;
using Op = cql::ArithmeticOperator;

// The type with every frozen wrapper taken off, at any depth: Cassandra's
// assignment test makes no difference between frozen and not.
CqlType thawed(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == C::Frozen && !t->args.empty()) t = &t->args.front();
  CqlType out = *t;
  // The elements are thawed in turn, so frozen<list<frozen<int>>> becomes list<int> and compares
  // equal to a plain list<int>.
  for (CqlType& arg : out.args) arg = thawed(arg);
  return out;
}

bool is_native(const CqlType& t) {
  return t.kind != C::List && t.kind != C::Set && t.kind != C::Map && t.kind != C::Tuple && t.kind != C::Udt &&
         t.kind != C::UdtName && t.kind != C::Frozen && t.kind != C::Custom;
}

// The number types of Cassandra's operators, in the order it declares them.
constexpr std::array<C, 9> kOperationNumbers = {C::TinyInt, C::SmallInt, C::Int,     C::BigInt, C::Float,
                                                C::Double,  C::Decimal,  C::Varint, C::Counter};

// The width an operator gives a number type (OperationFcts.size): a counter
// is a bigint's, varint and decimal unbounded.
int operation_size(C kind) {
  switch (kind) {
    case C::TinyInt: return 1;
    case C::SmallInt: return 2;
    case C::Int:
    case C::Float: return 4;
    case C::BigInt:
    case C::Double:
    case C::Counter: return 8;
    default: return 16;
  }
}

bool is_floating(C kind) { return kind == C::Float || kind == C::Double || kind == C::Decimal; }

// The type an operation on two number types gives: as wide as the wider, a
// floating type when either is.
C operation_result(C left, C right) {
  // int with bigint has size 8 and gives bigint; bigint with float also has size 8 but gives
  // double, and varint with double has size 16 and gives decimal. Two counters give a bigint, as
  // no branch yields a counter.
  const int size = std::max(operation_size(left), operation_size(right));
  // A floating kind is at least 4 wide, so sizes 1 and 2 cannot occur here and the last branch is
  // size 16.
  if (is_floating(left) || is_floating(right)) return size == 4 ? C::Float : size == 8 ? C::Double : C::Decimal;
  switch (size) {
    case 1: return C::TinyInt;
    case 2: return C::SmallInt;
    case 4: return C::Int;
    case 8: return C::BigInt;
    default: return C::Varint;
  }
}

std::string_view operation_function(Op op) {
  switch (op) {
    case Op::Add: return "_add";
    case Op::Subtract: return "_substract";
    case Op::Multiply: return "_multiply";
    case Op::Divide: return "_divide";
    case Op::Modulo: return "_modulo";
    case Op::Negate: return "_negate";
  }
  return "_add";
}

// The order of the list matters: pick_signature returns the first exact match, and its messages
// print the candidates in this order. The nine number types make 81 pairs for each binary
// operator; addition adds six more signatures, subtraction two, and negation has just nine.
std::vector<NativeSignature> build_operation_signatures(Op op) {
  std::vector<NativeSignature> out;
  if (op == Op::Negate) {
    // Cassandra quotes the name in a signature's text, as it starts with an
    // underscore.
    for (C kind : kOperationNumbers) out.push_back({"system.\"_negate\"", {CqlType(kind)}, CqlType(kind)});
    return out;
  }
  const std::string name = "system." + std::string(operation_function(op));
  for (C left : kOperationNumbers) {
    for (C right : kOperationNumbers) {
      out.push_back({name, {CqlType(left), CqlType(right)}, CqlType(operation_result(left, right))});
    }
  }
  if (op == Op::Add || op == Op::Subtract) {
    // The duration stands on the right only: a timestamp plus a duration has a signature, a
    // duration plus a timestamp has none.
    for (C temporal : {C::Timestamp, C::Date}) {
      out.push_back({name, {CqlType(temporal), CqlType(C::Duration)}, CqlType(temporal)});
    }
  }
  if (op == Op::Add) {
    // Only two ascii operands stay ascii; a mixed pair gives text. These are listed so that a pick
    // can find them, after which check_operation_computed refuses them by a message of their own.
    out.push_back({name, {CqlType(C::Text), CqlType(C::Text)}, CqlType(C::Text)});
    out.push_back({name, {CqlType(C::Ascii), CqlType(C::Ascii)}, CqlType(C::Ascii)});
    out.push_back({name, {CqlType(C::Ascii), CqlType(C::Text)}, CqlType(C::Text)});
    out.push_back({name, {CqlType(C::Text), CqlType(C::Ascii)}, CqlType(C::Text)});
  }
  return out;
}

// The functions of fixed signatures the engine computes, by the name each
// is called by: Cassandra 5.0 names each in snake case and by its older
// name.
struct Family {
  // Both spellings are in lower case, since native_function lowers the call's name before it
  // searches them.
  std::array<std::string, 2> names;
  std::vector<std::pair<std::vector<C>, C>> signatures;  // parameters, result
};

const std::vector<Family>& computed_families() {
  static const std::vector<Family> families = [] {
    std::vector<Family> out = {
        {{"todate", "to_date"}, {{{C::TimeUuid}, C::Date}, {{C::Timestamp}, C::Date}}},
        {{"totimestamp", "to_timestamp"}, {{{C::TimeUuid}, C::Timestamp}, {{C::Date}, C::Timestamp}}},
        {{"tounixtimestamp", "to_unix_timestamp"},
         {{{C::TimeUuid}, C::BigInt}, {{C::Timestamp}, C::BigInt}, {{C::Date}, C::BigInt}}},
        {{"mintimeuuid", "min_timeuuid"}, {{{C::Timestamp}, C::TimeUuid}}},
        {{"maxtimeuuid", "max_timeuuid"}, {{{C::Timestamp}, C::TimeUuid}}},
    };
    // The blob conversions of the types whose bytes are converted here;
    // varchar is text.
    const std::pair<std::string_view, C> converted[] = {
        {"int", C::Int}, {"bigint", C::BigInt}, {"text", C::Text}, {"varchar", C::Text}, {"ascii", C::Ascii}};
    for (const auto& [type, kind] : converted) {
      // Each type yields two families, one for each direction: int gives intasblob and
      // int_as_blob, then blobasint and blob_as_int. varchar gets names of its own while its
      // signatures use text.
      const std::string t(type);
      out.push_back({{t + "asblob", t + "_as_blob"}, {{{kind}, C::Blob}}});
      out.push_back({{"blobas" + t, "blob_as_" + t}, {{{C::Blob}, kind}}});
    }
    return out;
  }();
  return families;
}

}  // namespace

std::string signature_text(const NativeSignature& signature) {
  std::vector<std::string> parameters;
  for (const CqlType& p : signature.parameters) parameters.push_back(cql_type_message_text(p));
  return fmt::format("{} : ({}) -> {}", signature.name, fmt::join(parameters, ", "),
                     cql_type_message_text(signature.result));
}

// The target comes first here, the reverse of type_assignment's order, and the relation is not
// symmetric: a varint reads an int, but an int does not read a varint. Swapping the arguments
// would therefore accept other pairs.
bool value_compatible(CqlType::Kind to, CqlType::Kind from) {
  auto one_of = [&](std::initializer_list<C> kinds) {
    return std::find(kinds.begin(), kinds.end(), from) != kinds.end();
  };
  // Cassandra's isValueCompatibleWith: the types whose serialised values
  // read as values of `to`, bytes for bytes.
  switch (to) {
    case C::Blob: return true;
    case C::Text:
    case C::Varchar: return one_of({C::Text, C::Varchar, C::Ascii});
    case C::BigInt: return one_of({C::BigInt, C::Timestamp});
    case C::Timestamp: return one_of({C::Timestamp, C::BigInt});
    case C::Uuid: return one_of({C::Uuid, C::TimeUuid});
    // A varint reads an int's or a bigint's bytes (and so a timestamp's).
    case C::Varint: return one_of({C::Varint, C::Int, C::BigInt, C::Timestamp});
    // A date is an int's four bytes, a time a bigint's eight.
    case C::Date: return one_of({C::Date, C::Int});
    case C::Time: return one_of({C::Time, C::BigInt});
    // Kinds not named above read only themselves, so ascii does not read text although text reads
    // ascii.
    default: return to == from;
  }
}

// Grades how a value of one type fits a place of another. Equality is tested first so that a blob
// for a blob is Exact; the blob test comes before the native one so that a list or a user type can
// also meet a blob, as Weak.
Assignment type_assignment(const CqlType& from, const CqlType& to) {
  const CqlType a = thawed(from);
  const CqlType b = thawed(to);
  if (a == b) return Assignment::Exact;
  // A blob reads the bytes of any value.
  if (b.kind == C::Blob) return Assignment::Weak;
  // value_compatible sees only kinds, which would make list<int> and list<text> look alike, so
  // both sides have to be native before it is asked.
  if (is_native(a) && is_native(b) && value_compatible(b.kind, a.kind)) return Assignment::Weak;
  return Assignment::No;
}

const std::vector<NativeSignature>& operation_signatures(cql::ArithmeticOperator op) {
  static const std::array<std::vector<NativeSignature>, 6> all = {
      build_operation_signatures(Op::Add),      build_operation_signatures(Op::Subtract),
      build_operation_signatures(Op::Multiply), build_operation_signatures(Op::Divide),
      build_operation_signatures(Op::Modulo),   build_operation_signatures(Op::Negate)};
  // The operator's value is the index, so the entries above have to stand in the order in which
  // ArithmeticOperator declares its operators.
  return all[static_cast<std::size_t>(op)];
}

// Each signature returns the type it takes, so the sum and the average of an int column are ints.
// Aggregates other than these two get the empty list, for which pick_signature gives no signature
// and no error.
const std::vector<NativeSignature>& aggregate_signatures(cql::AggregateKind kind) {
  auto build = [](std::string_view name, std::initializer_list<C> kinds) {
    std::vector<NativeSignature> out;
    for (C k : kinds) out.push_back({"system." + std::string(name), {CqlType(k)}, CqlType(k)});
    return out;
  };
  // Cassandra 5.0 lists them in the order of its hash of them, the same on
  // every run.
  static const std::vector<NativeSignature> sum =
      build("sum", {C::Float, C::Int, C::Varint, C::Counter, C::BigInt, C::Double, C::Decimal, C::TinyInt,
                    C::SmallInt});
  static const std::vector<NativeSignature> avg =
      build("avg", {C::BigInt, C::Double, C::Int, C::Varint, C::Float, C::Counter, C::TinyInt, C::SmallInt,
                    C::Decimal});
  static const std::vector<NativeSignature> none;
  return kind == cql::AggregateKind::Sum ? sum : kind == cql::AggregateKind::Avg ? avg : none;
}

// Sets what pick_signature words its refusals by. A binary operator carries only its sign, which
// the messages about two operands print; negation carries a name and a flag instead, as it has one
// operand and is refused like a named function.
CallName operation_call_name(cql::ArithmeticOperator op) {
  CallName out;
  switch (op) {
    case Op::Add: out.operation = '+'; break;
    case Op::Subtract: out.operation = '-'; break;
    case Op::Multiply: out.operation = '*'; break;
    case Op::Divide: out.operation = '/'; break;
    case Op::Modulo: out.operation = '%'; break;
    case Op::Negate:
      out.name = "system._negate";
      out.negation = true;
      break;
  }
  return out;
}

// Only the parameters are tested: with number types on every side the operation is computed, and
// one text, date or duration is enough to make it false.
bool computes_operation(const NativeSignature& signature) {
  return std::all_of(signature.parameters.begin(), signature.parameters.end(), [](const CqlType& p) {
    return std::find(kOperationNumbers.begin(), kOperationNumbers.end(), p.kind) != kOperationNumbers.end();
  });
}

Status check_operation_computed(const NativeSignature& signature, std::string_view text) {
  if (computes_operation(signature)) return {};
  // Among the operator signatures, those that are not all numbers join text or ascii, or shift a
  // date or timestamp by a duration, so this one test chooses between the two messages.
  const bool text_joined = std::any_of(signature.parameters.begin(), signature.parameters.end(), [](const CqlType& p) {
    return p.kind == C::Text || p.kind == C::Ascii;
  });
  return fail(Error::query_execution(
      fmt::format("{} is not supported: {}",
                  text_joined ? "Text concatenation" : "Date and timestamp arithmetic with durations", text)));
}

Status check_calls_computed(const cql::SelectExpression& term) {
  // Carries the name out of the visitor, which can return only a bool. Still empty after the walk,
  // it means the term holds no call of this kind.
  std::optional<std::string> name;
  cql::any_expression(term, [&](const cql::SelectExpression& e) {
    const auto* call = std::get_if<cql::FunctionCall>(&e.node);
    if (call == nullptr || native_function(*call).kind != NativeKind::NotComputed) return false;
    name = ascii_lower(call->name);
    return true;
  });
  if (name) return fail(function_not_computed(*name));
  return {};
}

// The tests run from the special forms to the general: token, casts, JSON, the computed families,
// and last the split between functions that are known but not computed and unknown names. Only
// casts and families fill in signatures; for the other kinds the caller has to go by the kind.
NativeFunction native_function(const cql::FunctionCall& call) {
  NativeFunction out;
  out.name = ascii_lower(call.name);
  if (is_token_function(call.name)) {
    out.kind = NativeKind::Token;
    return out;
  }
  if (const auto target = cast_target(call)) {
    out.kind = NativeKind::Cast;
    const std::string type = ascii_lower(*target);
    // text and varchar both keep this default, so a cast to varchar is named and typed as one to
    // text.
    C result = C::Text;
    if (type == "ascii") {
      result = C::Ascii;
    } else if (type != "text" && type != "varchar") {
      const auto parsed = parse_cql_type(type);
      // The kind stays Cast with no signatures when the target type does not parse, so a pick from
      // it gives nothing rather than an error.
      if (!parsed) return out;
      result = parsed->kind;
    }
    const std::string qualified = "system.cast_as_" + cql_type_message_text(CqlType(result));
    // CAST(x AS int) is called system.cast_as_int; cast_as_int(x) as written.
    if (call.args.size() != 1) out.name = qualified;
    // One signature for each type that can be cast to the target. They carry the qualified name
    // even where the function was called as written, so messages that print a signature show
    // system.cast_as_ in front of the type.
    for (C source : cast_sources(result)) out.signatures.push_back({qualified, {CqlType(source)}, CqlType(result)});
    return out;
  }
  if (out.name == "tojson" || out.name == "to_json") {
    out.kind = NativeKind::ToJson;
    return out;
  }
  for (const Family& family : computed_families()) {
    if (std::find(family.names.begin(), family.names.end(), out.name) == family.names.end()) continue;
    out.kind = NativeKind::Signatures;
    for (const auto& [parameters, result] : family.signatures) {
      // The signature takes the spelling of the call: to_date(x) is reported as system.to_date,
      // todate(x) as system.todate.
      NativeSignature signature{"system." + out.name, {}, CqlType(result)};
      for (C p : parameters) signature.parameters.emplace_back(p);
      out.signatures.push_back(std::move(signature));
    }
    return out;
  }
  out.kind = is_native_function_not_computed(out.name) ? NativeKind::NotComputed : NativeKind::Unknown;
  return out;
}

// Answers only for computed functions with one way to be called: blobasint and mintimeuuid have a
// signature to give, while todate has two and gives none. Casts give none either, whatever the
// length of their list.
std::optional<NativeSignature> single_native_signature(std::string_view name) {
  cql::FunctionCall call;
  call.name = std::string(name);
  NativeFunction function = native_function(call);
  if (function.kind != NativeKind::Signatures || function.signatures.size() != 1) return std::nullopt;
  return std::move(function.signatures.front());
}

// There are three outcomes: a signature, an error that refuses the call, or an empty optional when
// there are no candidates or an argument cannot say whether it meets a parameter. Callers have to
// keep the last apart from a refusal.
Result<std::optional<NativeSignature>> pick_signature(const std::vector<NativeSignature>& candidates,
                                                      const std::vector<ResolutionArgument>& arguments,
                                                      const CqlType* receiver, const CallName& called) {
  auto refuse = [](std::string message) { return fail(Error::query_execution(std::move(message))); };
  auto texts = [](const std::vector<NativeSignature>& signatures) {
    std::vector<std::string> out;
    for (const NativeSignature& s : signatures) out.push_back(signature_text(s));
    return fmt::format("{}", fmt::join(out, ", "));
  };
  if (candidates.empty()) return std::optional<NativeSignature>();
  // A lone candidate is held to its parameters only: the receiver is not looked at, a Weak fit is
  // enough, and the refusal can name the argument that fails, counted from 0.
  if (candidates.size() == 1) {
    const NativeSignature& only = candidates.front();
    if (only.parameters.size() != arguments.size()) {
      return refuse(fmt::format("Invalid number of arguments in call to function {}: {} required but {} provided",
                                only.name, only.parameters.size(), arguments.size()));
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const auto meets = arguments[i].meets(only.parameters[i]);
      if (!meets) return std::optional<NativeSignature>();
      if (*meets == Assignment::No) {
        return refuse(fmt::format("Type error: {} cannot be passed as argument {} of function {} of type {}",
                                  arguments[i].text, i, only.name, cql_type_message_text(only.parameters[i])));
      }
    }
    return std::optional<NativeSignature>(only);
  }
  std::vector<const NativeSignature*> compatibles;
  for (const NativeSignature& candidate : candidates) {
    // The result has to fit the place before any argument is asked. Against an int, signatures
    // giving bigint are dropped; against a varint, those giving int, bigint or varint all stay.
    if (receiver != nullptr && type_assignment(candidate.result, *receiver) == Assignment::No) continue;
    if (candidate.parameters.size() != arguments.size()) continue;
    Assignment fit = Assignment::Exact;
    for (std::size_t i = 0; i < arguments.size() && fit != Assignment::No; ++i) {
      const auto meets = arguments[i].meets(candidate.parameters[i]);
      // One undecided argument ends the whole search, even with compatibles already found, because
      // this candidate might have been the exact match.
      if (!meets) return std::optional<NativeSignature>();
      // A signature fits as well as its worst argument, so Exact with Weak is Weak. This relies on
      // Assignment ordering No below Weak below Exact.
      fit = std::min(fit, *meets);
    }
    // An exact fit wins at once over the Weak ones collected so far, and the candidates after it
    // are not tried.
    if (fit == Assignment::Exact) return std::optional<NativeSignature>(candidate);
    if (fit == Assignment::Weak) compatibles.push_back(&candidate);
  }
  const bool operation = called.operation.has_value();
  if (compatibles.empty()) {
    if (operation && arguments.size() == 2) {
      return refuse(fmt::format("the '{}' operation is not supported between {} and {}", *called.operation,
                                arguments[0].text, arguments[1].text));
    }
    return refuse(fmt::format("Invalid call to function {}, none of its type signatures match (known type "
                              "signatures: {})",
                              called.name, texts(candidates)));
  }
  if (compatibles.size() == 1) return std::optional<NativeSignature>(*compatibles.front());
  if (operation && arguments.size() == 2) {
    const bool markers = std::any_of(arguments.begin(), arguments.end(), [](const auto& a) { return a.marker; });
    if (receiver != nullptr && !markers) {
      const CqlType want = thawed(*receiver);
      // A tie goes to the signature whose operands both have the receiver's type: for a bigint,
      // (bigint, bigint) is taken over (int, bigint). The list has at most one such pair; where it
      // is not among the compatibles, the operation is refused as ambiguous.
      for (const NativeSignature* s : compatibles) {
        if (s->parameters[0] == want && s->parameters[1] == want) return std::optional<NativeSignature>(*s);
      }
    }
    // Cassandra asks for a type hint on the marker ('(int) ?'), which this
    // system does not read.
    if (markers) {
      return refuse(fmt::format("Ambiguous '{}' operation with args {} and {}: a bind marker cannot be typed inside an "
                                "operation here",
                                *called.operation, arguments[0].text, arguments[1].text));
    }
    return refuse(fmt::format(
        "Ambiguous '{}' operation with args {} and {}: use type hint to disambiguate, example '(int) ?'",
        *called.operation, arguments[0].text, arguments[1].text));
  }
  if (called.negation) return refuse("Ambiguous negation: use type casts to disambiguate");
  // Only the signatures that tied are listed here, whereas the refusal for no match above prints
  // every candidate.
  std::vector<NativeSignature> matched;
  for (const NativeSignature* s : compatibles) matched.push_back(*s);
  return refuse(fmt::format("Ambiguous call to function {} (can be matched by following signatures: {}): use type "
                            "casts to disambiguate",
                            called.name, texts(matched)));
}

}  // namespace hx::query
