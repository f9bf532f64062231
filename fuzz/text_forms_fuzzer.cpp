// Decoding and the text forms on arbitrary bytes: lossy decoding always yields valid UTF-8
// and leaves valid input alone, and the diagnostic, trimmed and XML forms never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/debug_form.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "text/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string decoded = text::decode_lossy(input);
  if (!text::is_valid_utf8(decoded)) __builtin_trap();
  if (text::is_valid_utf8(input) && decoded != input) __builtin_trap();

  const std::string_view trimmed = text::trim_white_space(input);
  if (trimmed.size() > input.size()) __builtin_trap();

  const std::string quoted = text::debug_form(input);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();

  const std::string cdata = text::xml::cdata_form(decoded);
  if (cdata.find('\n') != std::string::npos || !text::is_valid_utf8(cdata)) __builtin_trap();
  const std::string attribute = text::xml::escape_attribute(decoded);
  if (attribute.find_first_of("<>\"\n\r") != std::string::npos) __builtin_trap();
  return 0;
}
