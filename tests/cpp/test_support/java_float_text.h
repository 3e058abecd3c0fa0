// Java's float texts live with the types; tests name them here as before.
#pragma once

#include "types/java_float_text.h"

namespace hx::test {

using hx::java_double_json;
using hx::java_double_text;
using hx::java_float_json;
using hx::java_float_text;

}  // namespace hx::test
