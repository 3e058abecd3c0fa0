/*
 * Builds errors and renders them as text. The factories allocate one State block through blank()
 * or make() and fill in the fields their kind uses; to_string() and debug_string() later switch on
 * the kind to decide which fields to read. Names and prefixes come from one static table indexed
 * by kind. An Error without a block reads from a shared constant default State, so the renderers
 * need no null check.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/debug_quote.h"

namespace hx {
namespace {

// Both views point at string literals, so they stay valid for the whole program and can be handed
// out freely.
struct KindInfo {
  std::string_view name;
  std::string_view prefix;  // empty for the kinds with sentences of their own
};

// Indexed by the numeric value of ErrorKind, so the rows must stand in the enum's declaration
// order. A row out of place would give wrong names and prefixes without a compile error, and a new
// kind needs a row here and a higher kErrorKindCount.
constexpr KindInfo kKinds[kErrorKindCount] = {
    {"Io", "I/O error: "},
    {"Serialization", "Serialization error: "},
    {"Corruption", "Data corruption: "},
    {"Schema", "Schema error: "},
    {"CqlParse", "CQL parse error: "},
    {"InvalidFormat", "Invalid format: "},
    {"UnsupportedFormat", "Unsupported format: "},
    {"UnsupportedVersion", ""},
    {"Timeout", "Operation timeout: "},
    {"InvalidPath", "Invalid path: "},
    {"InvalidState", "Invalid state: "},
    {"QueryExecution", "Query execution error: "},
    {"ResultTooLarge", ""},
    {"TypeConversion", "Type conversion error: "},
    {"Configuration", "Configuration error: "},
    {"Storage", "Storage error: "},
    {"Memory", "Memory error: "},
    {"Concurrency", "Concurrency error: "},
    {"WriteDirLocked", ""},
    {"NotFound", "Not found: "},
    {"Table", "Table error: "},
    {"AlreadyExists", "Already exists: "},
    {"InvalidOperation", "Invalid operation: "},
    {"ConstraintViolation", "Constraint violation: "},
    {"Transaction", "Transaction error: "},
    {"Index", "Index error: "},
    {"Compaction", "Compaction error: "},
    {"Internal", "Internal error: "},
    {"Parse", "Parse error: "},
    {"InvalidInput", "Invalid input: "},
    {"UnsupportedQuery", "Unsupported query: "},
    {"Interrupted", "Interrupted: "},
};

// There is no bounds check: the kind must be a declared enumerator.
const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<int>(kind)]; }

// The category name of an OS error number, as the debug form of Io shows it.
std::string_view errno_category(int e) {
  // EWOULDBLOCK has the same value as EAGAIN on Linux, so it needs no case of its own; adding one
  // would be a duplicate label.
  switch (e) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case ETIMEDOUT: return "TimedOut";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ENOMEM: return "OutOfMemory";
    default: return "Uncategorized";
  }
}

std::string os_error_text(int e) {
  char buf[256];
  // GNU strerror_r returns the message pointer (not always buf).
  const char* msg = strerror_r(e, buf, sizeof buf);
  // Formatting copies the message while buf is still alive. ENOENT gives "No such file or
  // directory (os error 2)".
  return fmt::format("{} (os error {})", msg, e);
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) { return info(kind).name; }

// The kinds listed as false carry data besides their text. A newly added kind falls into the
// default and counts as text alone, so a kind with fields of its own must be listed here.
bool is_one_text_kind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io:
    case ErrorKind::Serialization:
    case ErrorKind::UnsupportedVersion:
    case ErrorKind::ResultTooLarge:
    case ErrorKind::WriteDirLocked: return false;
    default: return true;
  }
}

// constinit forces initialization at compile time, so an empty Error can be read even while other
// globals are still being constructed.
constinit const Error::State Error::kEmptyState{};

// Plain delete, matching the make_unique that allocates each block. unique_ptr does not call its
// deleter for a null pointer.
void Error::StateDeleter::operator()(State* state) const noexcept { std::default_delete<State>()(state); }

// Copies the strings and numbers, while the copy shares the source object through its shared_ptr.
// A null state stays null, so copying an empty error allocates nothing. The release() is needed
// because make_unique returns a pointer with a different deleter type.
Error::StatePtr Error::clone(const State* state) {
  if (state == nullptr) return nullptr;
  return StatePtr(std::make_unique<State>(*state).release());
}

// The factories build on this and write through state_ without a null test, relying on the block
// allocated here.
Error Error::blank(ErrorKind kind) {
  Error e;
  e.state_.reset(std::make_unique<State>().release());
  e.state_->kind = kind;
  return e;
}

Error Error::make(ErrorKind kind, std::string message) {
  Error e = blank(kind);
  e.state_->text = std::move(message);
  return e;
}

// Stores the number as well as the text: to_string() shows the text, while debug_string() works
// from the number.
Error Error::io_errno(int os_errno) {
  Error e = blank(ErrorKind::Io);
  e.state_->os_errno = os_errno;
  e.state_->text = os_error_text(os_errno);
  return e;
}

// os_errno stays 0, which makes debug_string() choose the Custom form over the Os form.
Error Error::io_other(std::string message) { return make(ErrorKind::Io, std::move(message)); }

// The result is an Io error whatever the kind of the cause. The cause itself is not kept, only its
// OS error number and its text.
Error Error::io_at(std::string_view path, const Error& cause) {
  Error e = blank(ErrorKind::Io);
  e.state_->os_errno = cause.os_errno();
  // An Io cause gives its bare message, since to_string() of the new error adds "I/O error: "
  // again. Another kind gives its full display text, so its own prefix still tells what failed: a
  // Schema cause "bad" at path "p" becomes "p: Schema error: bad".
  const std::string text = cause.kind() == ErrorKind::Io ? cause.message() : cause.to_string();
  // A cause that already begins with the path ("<path> is not a regular
  // file ...") names it once.
  e.state_->text = std::string_view(text).starts_with(fmt::format("{} ", path)) ? text : fmt::format("{}: {}", path, text);
  return e;
}

Error Error::serialization(std::string message, std::shared_ptr<const ErrorSource> source) {
  Error e = make(ErrorKind::Serialization, std::move(message));
  e.state_->source = std::move(source);
  return e;
}

Error Error::unsupported_version(std::string version, std::string floor) {
  Error e = blank(ErrorKind::UnsupportedVersion);
  e.state_->version = std::move(version);
  e.state_->floor = std::move(floor);
  return e;
}

Error Error::result_too_large(std::uint64_t budget_bytes, std::uint64_t estimated_bytes, std::uint64_t rows) {
  Error e = blank(ErrorKind::ResultTooLarge);
  e.state_->budget_bytes = budget_bytes;
  e.state_->estimated_bytes = estimated_bytes;
  e.state_->rows = rows;
  return e;
}

Error Error::write_dir_locked(std::string path, LockHolder holder) {
  // The path travels in the text field, which is where both renderers and message() read it.
  Error e = make(ErrorKind::WriteDirLocked, std::move(path));
  e.state_->lock_holder = holder;
  return e;
}

// The three kinds with an empty prefix in the table return their own sentences. The rest join
// prefix and text, so Schema with "bad" gives "Schema error: bad".
std::string Error::to_string() const {
  const State& s = state();
  switch (s.kind) {
    case ErrorKind::UnsupportedVersion:
      return fmt::format("Unsupported SSTable version {}: below supported floor {}", s.version, s.floor);
    case ErrorKind::ResultTooLarge:
      return fmt::format(
          "result set exceeded the {}-byte materialization budget, the bound query.max_result_bytes sets "
          "(estimated {} bytes across {} rows so far); add a LIMIT clause to bound the result, raise "
          "query.max_result_bytes, or use the streaming query API (e.g. execute_streaming) to consume rows "
          "incrementally",
          s.budget_bytes, s.estimated_bytes, s.rows);
    case ErrorKind::WriteDirLocked:
      return fmt::format(
          "write_dir '{}' is already locked by {}. Only one Database instance may hold a write_dir at a time.", s.text,
          s.lock_holder == LockHolder::ThisProcess ? "another open Database of this process" : "another process");
    default: {
      std::string out(info(s.kind).prefix);
      out += s.text;
      return out;
    }
  }
}

std::string Error::debug_string(bool alternate) const {
  const State& s = state();
  // A view into the static table, which the two lambdas below capture by reference and use only
  // during this call.
  const std::string_view name = info(s.kind).name;
  // Fields of a structured kind, rendered "name: value".
  auto structured = [&](std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    std::string out(name);
    // The alternate form ends every field with a comma, the last one too; the compact form puts
    // commas only between fields. Compact example: UnsupportedVersion { version: "a", floor: "b"
    // }.
    if (alternate) {
      out += " {\n";
      for (const auto& [k, v] : fields) out += fmt::format("    {}: {},\n", k, v);
      out += "}";
    } else {
      out += " { ";
      bool first = true;
      for (const auto& [k, v] : fields) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("{}: {}", k, v);
      }
      out += " }";
    }
    return out;
  };
  // Renders a kind with a single payload, as in Schema("bad"). The payload must arrive already
  // quoted or formatted, because it is inserted as it is.
  auto tuple = [&](const std::string& inner) {
    if (alternate) return fmt::format("{}(\n    {},\n)", name, inner);
    return fmt::format("{}({})", name, inner);
  };

  switch (s.kind) {
    case ErrorKind::Io: {
      std::string inner;
      // With an OS error number the payload is rebuilt from that number and the stored text is not
      // shown, so a path added by io_at appears only in to_string(). Without a number the stored
      // text is quoted.
      if (s.os_errno != 0) {
        char buf[256];
        const char* msg = strerror_r(s.os_errno, buf, sizeof buf);
        inner = fmt::format("Os {{ code: {}, kind: {}, message: {} }}", s.os_errno, errno_category(s.os_errno),
                            debug_quote(msg));
      } else {
        inner = fmt::format("Custom {{ kind: Other, error: {} }}", debug_quote(s.text));
      }
      return tuple(inner);
    }
    case ErrorKind::Serialization:
      // The source is optional: its debug text is wrapped as Some(...), and a null pointer prints
      // None.
      return structured({{"message", debug_quote(s.text)},
                         {"source", s.source ? fmt::format("Some({})", s.source->debug()) : std::string("None")}});
    case ErrorKind::UnsupportedVersion:
      return structured({{"version", debug_quote(s.version)}, {"floor", debug_quote(s.floor)}});
    case ErrorKind::ResultTooLarge:
      return structured({{"budget_bytes", std::to_string(s.budget_bytes)},
                         {"estimated_bytes", std::to_string(s.estimated_bytes)},
                         {"rows", std::to_string(s.rows)}});
    case ErrorKind::WriteDirLocked:
      // The holder is printed without quotes, like an enumerator name, while the path is quoted as
      // text.
      return structured({{"path", debug_quote(s.text)},
                         {"holder", s.lock_holder == LockHolder::ThisProcess ? "ThisProcess" : "OtherProcess"}});
    default:
      return tuple(debug_quote(s.text));
  }
}

}  // namespace hx
