// The single error type of the core library.
//
// Every fallible operation returns `Result<T>`: the value or an `Error`. An
// error carries its kind, a message text, and for the four structured kinds
// their fields. Its display text (`to_string`) is what users see: a fixed
// prefix per kind followed by the message.
//
// An Error is one pointer wide: everything it carries lives in one heap block,
// so `Result<T>` costs a pointer and a flag beyond `T` and the success path
// never touches the error's fields. Moving an Error moves the pointer; copying
// copies the block.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace hx {

// Declaration order matters only for readers: nothing persists kind numbers.
enum class ErrorKind : std::uint8_t {
  Io,
  Serialization,
  Corruption,
  Schema,
  CqlParse,
  InvalidFormat,
  UnsupportedFormat,
  UnsupportedVersion,
  Timeout,
  InvalidPath,
  InvalidState,
  QueryExecution,
  ResultTooLarge,
  TypeConversion,
  Configuration,
  Storage,
  Memory,
  Concurrency,
  WriteDirLocked,
  NotFound,
  Table,
  AlreadyExists,
  InvalidOperation,
  ConstraintViolation,
  Transaction,
  Index,
  Compaction,
  Internal,
  Parse,
  InvalidInput,
  UnsupportedQuery,
  // The caller asked the call to stop (base/interrupt.h).
  Interrupted,
};

inline constexpr int kErrorKindCount = 32;

// Who holds the lock of a write directory that an open could not take.
enum class LockHolder : std::uint8_t {
  OtherProcess,  // no lock of this process holds it
  ThisProcess,   // another open of this process holds it
};

// Name of a kind as written in the debug rendering ("Schema", "CqlParse", ...).
std::string_view error_kind_name(ErrorKind kind);

// Whether an error of `kind` is its text alone (made by Error::make): its
// display text is the kind's prefix and the message, and another error of
// the kind with a new message loses nothing. Not so for Io (its OS error
// number) and the four structured kinds.
bool is_one_text_kind(ErrorKind kind);

// The underlying cause attached to a Serialization error. Only its debug form
// is ever shown; the display text of the error never includes it.
class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  virtual std::string display() const = 0;
  virtual std::string debug() const = 0;
};

class Error {
 public:
  // One-text kinds (every kind except Io and the four structured ones).
  static Error make(ErrorKind kind, std::string message);

  static Error corruption(std::string m) { return make(ErrorKind::Corruption, std::move(m)); }
  static Error schema(std::string m) { return make(ErrorKind::Schema, std::move(m)); }
  static Error cql_parse(std::string m) { return make(ErrorKind::CqlParse, std::move(m)); }
  static Error invalid_format(std::string m) { return make(ErrorKind::InvalidFormat, std::move(m)); }
  static Error unsupported_format(std::string m) { return make(ErrorKind::UnsupportedFormat, std::move(m)); }
  static Error timeout(std::string m) { return make(ErrorKind::Timeout, std::move(m)); }
  static Error invalid_path(std::string m) { return make(ErrorKind::InvalidPath, std::move(m)); }
  static Error invalid_state(std::string m) { return make(ErrorKind::InvalidState, std::move(m)); }
  static Error query_execution(std::string m) { return make(ErrorKind::QueryExecution, std::move(m)); }
  static Error type_conversion(std::string m) { return make(ErrorKind::TypeConversion, std::move(m)); }
  static Error configuration(std::string m) { return make(ErrorKind::Configuration, std::move(m)); }
  static Error storage(std::string m) { return make(ErrorKind::Storage, std::move(m)); }
  static Error memory(std::string m) { return make(ErrorKind::Memory, std::move(m)); }
  static Error concurrency(std::string m) { return make(ErrorKind::Concurrency, std::move(m)); }
  static Error not_found(std::string m) { return make(ErrorKind::NotFound, std::move(m)); }
  static Error table(std::string m) { return make(ErrorKind::Table, std::move(m)); }
  static Error already_exists(std::string m) { return make(ErrorKind::AlreadyExists, std::move(m)); }
  static Error invalid_operation(std::string m) { return make(ErrorKind::InvalidOperation, std::move(m)); }
  static Error constraint_violation(std::string m) { return make(ErrorKind::ConstraintViolation, std::move(m)); }
  static Error transaction(std::string m) { return make(ErrorKind::Transaction, std::move(m)); }
  static Error index(std::string m) { return make(ErrorKind::Index, std::move(m)); }
  static Error compaction(std::string m) { return make(ErrorKind::Compaction, std::move(m)); }
  static Error internal(std::string m) { return make(ErrorKind::Internal, std::move(m)); }
  static Error parse(std::string m) { return make(ErrorKind::Parse, std::move(m)); }
  static Error invalid_input(std::string m) { return make(ErrorKind::InvalidInput, std::move(m)); }
  static Error unsupported_query(std::string m) { return make(ErrorKind::UnsupportedQuery, std::move(m)); }
  static Error interrupted(std::string m) { return make(ErrorKind::Interrupted, std::move(m)); }

  // An operating-system error, carried whole: its number and its text.
  static Error io_errno(int os_errno);
  // An I/O failure without an OS error number (short read, unexpected EOF).
  static Error io_other(std::string message);
  // An I/O error `cause` that happened to `path`: the path leads the text,
  // the OS error number stays.
  static Error io_at(std::string_view path, const Error& cause);
  static Error serialization(std::string message, std::shared_ptr<const ErrorSource> source = nullptr);
  static Error unsupported_version(std::string version, std::string floor);
  static Error result_too_large(std::uint64_t budget_bytes, std::uint64_t estimated_bytes, std::uint64_t rows);
  static Error write_dir_locked(std::string path, LockHolder holder);

  // An Internal error with no text; also the state of a moved-from error.
  Error() noexcept = default;
  Error(const Error& other) : state_(clone(other.state_.get())) {}
  Error(Error&& other) noexcept = default;
  Error& operator=(const Error& other) {
    if (this != &other) state_ = clone(other.state_.get());
    return *this;
  }
  Error& operator=(Error&& other) noexcept = default;
  ~Error() = default;

  ErrorKind kind() const { return state().kind; }
  // The payload text of a one-text kind, the message of Serialization, the
  // path of WriteDirLocked, the I/O error's own text for Io.
  const std::string& message() const { return state().text; }
  int os_errno() const { return state().os_errno; }  // 0 when not an OS error
  const std::string& version() const { return state().version; }
  const std::string& floor() const { return state().floor; }
  std::uint64_t budget_bytes() const { return state().budget_bytes; }
  std::uint64_t estimated_bytes() const { return state().estimated_bytes; }
  std::uint64_t rows() const { return state().rows; }
  LockHolder lock_holder() const { return state().lock_holder; }  // of WriteDirLocked
  const std::shared_ptr<const ErrorSource>& source() const { return state().source; }

  // Display text: prefix + message (or the structured kinds' own sentences).
  std::string to_string() const;
  // Debug rendering: Kind("text"), Kind { field: value, ... }; `alternate`
  // puts each field on its own indented line.
  std::string debug_string(bool alternate = false) const;

 private:
  // Fields a kind does not use keep their defaults.
  struct State {
    ErrorKind kind = ErrorKind::Internal;
    int os_errno = 0;
    std::string text;
    std::string version;
    std::string floor;
    std::uint64_t budget_bytes = 0;
    std::uint64_t estimated_bytes = 0;
    std::uint64_t rows = 0;
    LockHolder lock_holder = LockHolder::OtherProcess;
    std::shared_ptr<const ErrorSource> source;
  };

  // Frees the block out of line: destroying an Error inline is then only a
  // null test, which keeps the many error-returning paths small.
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };
  using StatePtr = std::unique_ptr<State, StateDeleter>;

  // What an Error without a block reads as.
  static const State kEmptyState;

  // An error of the kind with its block allocated and every field at its default.
  static Error blank(ErrorKind kind);
  static StatePtr clone(const State* state);
  const State& state() const { return state_ ? *state_ : kEmptyState; }

  // Null only for a default-constructed or moved-from error.
  StatePtr state_;
};

static_assert(sizeof(Error) == sizeof(void*), "Result<T> must stay a pointer and a flag wider than T");

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace hx

#define HX_CONCAT_INNER(a, b) a##b
#define HX_CONCAT(a, b) HX_CONCAT_INNER(a, b)

// Returns the error of a failed Result/Status expression to the caller.
#define HX_TRY(expr)                                                  \
  do {                                                                \
    auto&& hx_try_result_ = (expr);                                   \
    if (!hx_try_result_) return ::std::unexpected(std::move(hx_try_result_).error()); \
  } while (0)

#define HX_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                         \
  auto tmp = (expr);                                                    \
  if (!tmp) return ::std::unexpected(std::move(tmp).error());           \
  lhs = std::move(tmp).value()

// Assigns the value of a Result expression to `lhs`, or returns its error.
#define HX_ASSIGN_OR_RETURN(lhs, expr) \
  HX_ASSIGN_OR_RETURN_IMPL(HX_CONCAT(hx_result_, __LINE__), lhs, expr)
