/*
 * Cuts the text into lines in one forward scan, without copying.
 */
#include "base/text_lines.h"

namespace hx {

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
    // In "a\r\nb" the "\r" is at 1, so start goes from 2 to 3 and the pair ends one line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return out;
}

}  // namespace hx
