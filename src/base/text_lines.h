// The lines of a text file as Cassandra's readers take them: Java's
// Files.readAllLines (BufferedReader.readLine), which Cassandra reads
// TOC.txt and its transaction logs with.
#pragma once

#include <string_view>
#include <vector>

namespace hx {

// The lines of `text`, each ended by "\n", "\r" or "\r\n" (dropped), the
// last one possibly by the end of the text. A terminator at the very end
// ends the last line and starts no empty one; an empty line elsewhere is
// kept. Views into `text`.
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace hx
