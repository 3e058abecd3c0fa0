#include "base/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/debug_quote.h"

namespace hx {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view prefix;  // empty for the kinds with sentences of their own
};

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
};

const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<int>(kind)]; }

// The category name of an OS error number, as the debug form of Io shows it.
std::string_view errno_category(int e) {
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
  return fmt::format("{} (os error {})", msg, e);
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) { return info(kind).name; }

Error Error::make(ErrorKind kind, std::string message) {
  Error e;
  e.kind_ = kind;
  e.text_ = std::move(message);
  return e;
}

Error Error::io_errno(int os_errno) {
  Error e;
  e.kind_ = ErrorKind::Io;
  e.os_errno_ = os_errno;
  e.text_ = os_error_text(os_errno);
  return e;
}

Error Error::io_other(std::string message) {
  Error e;
  e.kind_ = ErrorKind::Io;
  e.text_ = std::move(message);
  return e;
}

Error Error::serialization(std::string message, std::shared_ptr<const ErrorSource> source) {
  Error e;
  e.kind_ = ErrorKind::Serialization;
  e.text_ = std::move(message);
  e.source_ = std::move(source);
  return e;
}

Error Error::unsupported_version(std::string version, std::string floor) {
  Error e;
  e.kind_ = ErrorKind::UnsupportedVersion;
  e.version_ = std::move(version);
  e.floor_ = std::move(floor);
  return e;
}

Error Error::result_too_large(std::uint64_t budget_bytes, std::uint64_t estimated_bytes, std::uint64_t rows) {
  Error e;
  e.kind_ = ErrorKind::ResultTooLarge;
  e.budget_bytes_ = budget_bytes;
  e.estimated_bytes_ = estimated_bytes;
  e.rows_ = rows;
  return e;
}

Error Error::write_dir_locked(std::string path) {
  Error e;
  e.kind_ = ErrorKind::WriteDirLocked;
  e.text_ = std::move(path);
  return e;
}

std::string Error::to_string() const {
  switch (kind_) {
    case ErrorKind::UnsupportedVersion:
      return fmt::format("Unsupported SSTable version {}: below supported floor {}", version_, floor_);
    case ErrorKind::ResultTooLarge:
      return fmt::format(
          "result set exceeded the {}-byte materialization budget (estimated {} bytes across {} rows so far); "
          "add a LIMIT clause to bound the result, or use the streaming query API (e.g. execute_streaming) to "
          "consume rows incrementally",
          budget_bytes_, estimated_bytes_, rows_);
    case ErrorKind::WriteDirLocked:
      return fmt::format(
          "write_dir '{}' is already locked by another process. Only one Database instance may hold a write_dir "
          "at a time.",
          text_);
    default: {
      std::string out(info(kind_).prefix);
      out += text_;
      return out;
    }
  }
}

std::string Error::debug_string(bool alternate) const {
  const std::string_view name = info(kind_).name;
  // Fields of a structured kind, rendered "name: value".
  auto structured = [&](std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    std::string out(name);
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
  auto tuple = [&](const std::string& inner) {
    if (alternate) return fmt::format("{}(\n    {},\n)", name, inner);
    return fmt::format("{}({})", name, inner);
  };

  switch (kind_) {
    case ErrorKind::Io: {
      std::string inner;
      if (os_errno_ != 0) {
        char buf[256];
        const char* msg = strerror_r(os_errno_, buf, sizeof buf);
        inner = fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_errno_, errno_category(os_errno_),
                            debug_quote(msg));
      } else {
        inner = fmt::format("Custom {{ kind: Other, error: {} }}", debug_quote(text_));
      }
      return tuple(inner);
    }
    case ErrorKind::Serialization:
      return structured({{"message", debug_quote(text_)},
                         {"source", source_ ? fmt::format("Some({})", source_->debug()) : std::string("None")}});
    case ErrorKind::UnsupportedVersion:
      return structured({{"version", debug_quote(version_)}, {"floor", debug_quote(floor_)}});
    case ErrorKind::ResultTooLarge:
      return structured({{"budget_bytes", std::to_string(budget_bytes_)},
                         {"estimated_bytes", std::to_string(estimated_bytes_)},
                         {"rows", std::to_string(rows_)}});
    case ErrorKind::WriteDirLocked:
      return structured({{"path", debug_quote(text_)}});
    default:
      return tuple(debug_quote(text_));
  }
}

}  // namespace hx
