/*
 * Gives each parser failure code its fixed text for messages, as a view of a string literal, so
 * the result stays usable for the whole run.
 */
#include "base/parse_result.h"

namespace hx {

std::string_view parse_code_name(ParseCode code) {
  switch (code) {
    case ParseCode::Eof: return "Eof";
    case ParseCode::Verify: return "Verify";
    case ParseCode::TooLarge: return "TooLarge";
    case ParseCode::Tag: return "Tag";
    case ParseCode::TakeWhile1: return "TakeWhile1";
    case ParseCode::Alt: return "Alt";
    case ParseCode::MapRes: return "MapRes";
    case ParseCode::Count: return "Count";
    case ParseCode::LengthValue: return "LengthValue";
    case ParseCode::Char: return "Char";
    case ParseCode::Digit: return "Digit";
    case ParseCode::Many0: return "Many0";
    case ParseCode::Many1: return "Many1";
    case ParseCode::SeparatedList: return "SeparatedList";
    case ParseCode::Fail: return "Fail";
    case ParseCode::TooDeep: return "TooDeep";
  }
  // Only a value outside the enumerators gets here, such as one cast from a stray integer; it
  // reads as Fail.
  return "Fail";
}

}  // namespace hx
