// The error type of every public call.
//
// A call that can fail returns `halvex::Result<T>`: the value or an `Error`.
// `Error::kind()` says what went wrong (`ErrorKind::Io`, `Schema`,
// `CqlParse`, `QueryExecution`, `InvalidState`, ...); `to_string()` is the
// text to show a user.
//
// These are the engine's own types, not copies: a public call hands back the
// error the engine made, without a conversion. This header pulls in one
// internal header, "base/error.h", which depends on the standard library
// alone.
//
// Ownership and thread safety: an Error is a value. Copies are independent;
// a moved-from Error reads as an Internal error with no text. Its const
// methods may run concurrently on one object; assigning to an Error while
// another thread reads it is a data race, as for any value type.
#pragma once

#include "base/error.h"

namespace halvex {

using Error = hx::Error;
using ErrorKind = hx::ErrorKind;
template <typename T>
using Result = hx::Result<T>;
using Status = hx::Status;

// The name of a kind as the debug rendering writes it ("Schema", "Io", ...).
using hx::error_kind_name;

}  // namespace halvex
