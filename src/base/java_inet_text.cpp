#include "base/java_inet_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "base/hex_text.h"
#include "base/inet_text.h"

namespace hx {
namespace {

using Address = std::vector<std::uint8_t>;

constexpr std::size_t kGroupSize = 2;
// Java reads no IPv4 text longer than 255.255.255.255.
constexpr std::size_t kLongestIpv4Text = 15;
// An embedded IPv4 part is four parts: three dots.
constexpr int kEmbeddedIpv4Dots = 3;
// A group's value: four hexadecimal digits' worth, however many are written.
constexpr int kLargestGroup = 0xFFFF;
// A numeric scope is a Java int.
constexpr std::int64_t kLargestScope = std::numeric_limits<std::int32_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) { return hex_digit_value(static_cast<unsigned char>(c)); }

// IPAddressUtil.textToNumericFormatV4: one to four decimal parts, the last
// filling the bytes the others leave.
std::optional<Address> ipv4(std::string_view text) {
  if (text.empty() || text.size() > kLongestIpv4Text) return std::nullopt;
  Address out(kIpv4Bytes, 0);
  std::size_t byte = 0;
  std::int64_t value = 0;
  bool fresh = true;
  for (char c : text) {
    if (c == '.') {
      if (fresh || value > 0xFF || byte == kIpv4Bytes - 1) return std::nullopt;
      out[byte++] = static_cast<std::uint8_t>(value);
      value = 0;
      fresh = true;
    } else if (is_digit(c)) {
      value = value * 10 + (c - '0');
      fresh = false;
    } else {
      return std::nullopt;
    }
  }
  // The last part fills the bytes left: 8 bits after three parts, 32 alone.
  const std::size_t left = kIpv4Bytes - byte;
  if (fresh || value >= (std::int64_t{1} << (left * 8))) return std::nullopt;
  for (std::size_t i = byte; i < kIpv4Bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> ((kIpv4Bytes - 1 - i) * 8));
  }
  return out;
}

// IPAddressUtil.textToNumericFormatV6 (the inet_pton of Solaris, as Java
// has it): the text up to a '%' is the address; a '%' at the very end is
// refused.
std::optional<Address> ipv6(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const std::size_t percent = text.find('%');
  if (percent == text.size() - 1) return std::nullopt;
  const std::size_t end = percent == std::string_view::npos ? text.size() : percent;
  std::array<std::uint8_t, kIpv6Bytes> dst{};
  std::size_t i = 0;
  std::size_t j = 0;
  std::optional<std::size_t> gap;  // where "::" stands, in bytes
  // A leading "::" is read from its second colon on.
  if (text[i] == ':' && text[++i] != ':') return std::nullopt;
  std::size_t token = i;  // where the group being read starts
  bool saw_digit = false;
  int value = 0;
  while (i < end) {
    const char c = text[i++];
    if (const int digit = hex_digit(c); digit >= 0) {
      value = (value << 4) | digit;
      if (value > kLargestGroup) return std::nullopt;
      saw_digit = true;
      continue;
    }
    if (c == ':') {
      token = i;
      if (!saw_digit) {
        if (gap) return std::nullopt;
        gap = j;
        continue;
      }
      if (i == end || j + kGroupSize > kIpv6Bytes) return std::nullopt;
      dst[j++] = static_cast<std::uint8_t>(value >> 8);
      dst[j++] = static_cast<std::uint8_t>(value);
      saw_digit = false;
      value = 0;
      continue;
    }
    if (c == '.' && j + kIpv4Bytes <= kIpv6Bytes) {
      // The rest of the address, from the group's start, is an IPv4 address
      // of four parts.
      const std::string_view embedded = text.substr(token, end - token);
      if (std::count(embedded.begin(), embedded.end(), '.') != kEmbeddedIpv4Dots) return std::nullopt;
      const auto v4 = ipv4(embedded);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), dst.begin() + static_cast<std::ptrdiff_t>(j));
      j += kIpv4Bytes;
      saw_digit = false;
      break;
    }
    return std::nullopt;
  }
  if (saw_digit) {
    if (j + kGroupSize > kIpv6Bytes) return std::nullopt;
    dst[j++] = static_cast<std::uint8_t>(value >> 8);
    dst[j++] = static_cast<std::uint8_t>(value);
  }
  if (gap) {
    // "::" stands for at least one zero group.
    if (j == kIpv6Bytes) return std::nullopt;
    std::copy_backward(dst.begin() + static_cast<std::ptrdiff_t>(*gap), dst.begin() + static_cast<std::ptrdiff_t>(j),
                       dst.end());
    std::fill(dst.begin() + static_cast<std::ptrdiff_t>(*gap),
              dst.end() - static_cast<std::ptrdiff_t>(j - *gap), std::uint8_t{0});
    j = kIpv6Bytes;
  }
  if (j != kIpv6Bytes) return std::nullopt;
  if (is_ipv4_mapped(dst)) return Address(dst.begin() + kMappedIpv4Offset, dst.end());
  return Address(dst.begin(), dst.end());
}

// InetAddress.checkNumericZone: the digits after the '%', an int; nothing
// after it is scope 0. Anything else names an interface.
bool numeric_scope(std::string_view scope) {
  std::int64_t value = 0;
  for (char c : scope) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > kLargestScope) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> java_inet_address(std::string_view text) {
  // Java refuses a NUL anywhere in a host's text.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  // Brackets say IPv6: what they hold is not read as IPv4.
  const bool bracketed = text.front() == '[';
  if (bracketed) {
    if (text.size() <= 2 || text.back() != ']') return std::nullopt;
    text = text.substr(1, text.size() - 2);
  }
  // A text that starts with neither a hexadecimal digit nor ':' is a host
  // name, and so is one that reads as neither family without ':' or brackets.
  if (hex_digit(text.front()) < 0 && text.front() != ':') return std::nullopt;
  if (!bracketed) {
    if (auto v4 = ipv4(text)) return v4;
  }
  const std::size_t percent = text.find('%');
  if (percent != std::string_view::npos && !numeric_scope(text.substr(percent + 1))) return std::nullopt;
  auto address = ipv6(text);
  // An IPv4-mapped address takes no scope.
  if (address && address->size() == kIpv4Bytes && percent != std::string_view::npos) return std::nullopt;
  return address;
}

}  // namespace hx
