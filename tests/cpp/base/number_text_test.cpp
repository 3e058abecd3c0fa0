/*
 * Compares the exact text produced by the number-appending functions with expected strings. Each
 * test fills a table of cases and passes it to one shared runner, which gives each case an empty
 * string to append to. The integer table covers range ends and zero padding. The float table
 * covers the positional, exponent, debug and JSON layouts, with most weight on the values where a
 * layout changes form.
 */
#include "base/number_text.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

// The call is stored as a function, so that appenders with different parameters, such as a value
// alone or a value and a width, fit in one table.
struct NumberCase {
  const char* name;
  std::function<void(std::string&)> append;
  std::string expected;
};

// A mismatch is reported under the case's name and the loop goes on, because EXPECT_EQ does not
// end the test.
void run(const std::vector<NumberCase>& cases) {
  for (const auto& c : cases) {
    std::string out;
    c.append(out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(NumberTextTest, Integers) {
  // The lambdas can read kMin without capturing it because it is constexpr. Its magnitude,
  // 9223372036854775808, is one more than the largest int64, so it cannot be negated within that
  // type.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The padding width is a minimum that includes the sign: -5 at width 3 gives "-05", -1 at width
  // 9 gives the sign and eight digits, and 123 at width 2 stays whole.
  run({
      {"int", [](std::string& o) { append_int(o, -42); }, "-42"},
      {"int min", [](std::string& o) { append_int(o, kMin); }, "-9223372036854775808"},
      {"uint max", [](std::string& o) { append_uint(o, ~std::uint64_t{0}); }, "18446744073709551615"},
      {"padded", [](std::string& o) { append_padded_int(o, 5, 2); }, "05"},
      {"padded negative counts the sign", [](std::string& o) { append_padded_int(o, -5, 3); }, "-05"},
      {"padded negative at width", [](std::string& o) { append_padded_int(o, -5, 2); }, "-5"},
      {"padded wider than width", [](std::string& o) { append_padded_int(o, 123, 2); }, "123"},
      {"padded nine", [](std::string& o) { append_padded_int(o, -1, 9); }, "-00000001"},
      {"padded min", [](std::string& o) { append_padded_int(o, kMin, 2); }, "-9223372036854775808"},
  });
}

TEST(NumberTextTest, FloatLayouts) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
  // The debug layout turns to an exponent at 1e16 and below 0.0001, while the JSON layout still
  // writes 1e-5 positionally and changes by 1e-6. Float arguments must keep their own shortest
  // digits, since 0.3f widened to double would print more than "0.3". Doubles near 1.2e17 lie 16
  // apart, so the literal ending in 67e17 is stored as 123456789012345664, whose nearest 17-digit
  // form ends in 66e17.
  run({
      {"positional big", [](std::string& o) { append_float_positional(o, 1.5e300); },
       "15" + std::string(299, '0')},
      {"positional tiny", [](std::string& o) { append_float_positional(o, kDenormMin); },
       "0." + std::string(323, '0') + "5"},
      {"positional fraction", [](std::string& o) { append_float_positional(o, 123.456); }, "123.456"},
      {"positional -inf", [](std::string& o) { append_float_positional(o, -kInf); }, "-inf"},
      {"positional f32 keeps 32-bit digits", [](std::string& o) { append_float_positional(o, 0.3f); }, "0.3"},
      {"exponent one digit", [](std::string& o) { append_float_exponent(o, 1e-7); }, "1e-7"},
      {"exponent fraction", [](std::string& o) { append_float_exponent(o, 1.5e10); }, "1.5e10"},
      {"exponent zero", [](std::string& o) { append_float_exponent(o, 0.0); }, "0e0"},
      {"exponent negative zero", [](std::string& o) { append_float_exponent(o, -0.0); }, "-0e0"},
      {"exponent denorm", [](std::string& o) { append_float_exponent(o, kDenormMin); }, "5e-324"},
      {"exponent f32", [](std::string& o) { append_float_exponent(o, 3.4028235e38f); }, "3.4028235e38"},
      {"debug integral", [](std::string& o) { append_float_debug(o, 100.0); }, "100.0"},
      {"debug below 1e16", [](std::string& o) { append_float_debug(o, 9999999999999998.0); }, "9999999999999998.0"},
      {"debug 1e16", [](std::string& o) { append_float_debug(o, 1e16); }, "1e16"},
      {"debug 0.0001", [](std::string& o) { append_float_debug(o, 0.0001); }, "0.0001"},
      {"debug below 0.0001", [](std::string& o) { append_float_debug(o, 0.00009); }, "9e-5"},
      {"debug negative zero", [](std::string& o) { append_float_debug(o, -0.0); }, "-0.0"},
      {"debug nan", [](std::string& o) { append_float_debug(o, std::nan("")); }, "NaN"},
      {"debug f32", [](std::string& o) { append_float_debug(o, 16777216.0f); }, "16777216.0"},
      {"json integral", [](std::string& o) { append_float_json(o, 1.0); }, "1.0"},
      {"json 1e15", [](std::string& o) { append_float_json(o, 1e15); }, "1000000000000000.0"},
      {"json 1e16", [](std::string& o) { append_float_json(o, 1e16); }, "1e16"},
      {"json 1e-5", [](std::string& o) { append_float_json(o, 1e-5); }, "0.00001"},
      {"json 1e-6", [](std::string& o) { append_float_json(o, 1e-6); }, "1e-6"},
      {"json many digits", [](std::string& o) { append_float_json(o, 1.2345678901234567e17); },
       "1.2345678901234566e17"},
      {"json zero", [](std::string& o) { append_float_json(o, 0.0); }, "0.0"},
      {"json tiny", [](std::string& o) { append_float_json(o, -2.5e-300); }, "-2.5e-300"},
  });
}

}  // namespace
}  // namespace hx
