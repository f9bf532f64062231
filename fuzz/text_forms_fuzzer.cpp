// Decoding and the text forms on arbitrary bytes: lossy decoding always yields valid UTF-8
// and leaves valid input alone, and the diagnostic, trimmed and XML forms never crash. The
// first eight bytes, taken as a double, have a shortest decimal that reads back as the same
// double and a fixed form with the decimals asked for; SipHash of the input is the same for
// any split of it. Decoding the input in pieces, and writing the decoded pieces in the CDATA
// form, give what the whole-text functions give, with the cuts steered by the first bytes;
// closing an unfinished end at a cut lets both sides of it decode on their own.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/debug_form.hpp"
#include "text/number_format.hpp"
#include "text/siphash.hpp"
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

  double number = 0;
  if (size >= sizeof number) std::memcpy(&number, data, sizeof number);
  if (std::isfinite(number)) {
    const std::string decimal = text::shortest_decimal(number);
    double back = 0;
    const auto read = std::from_chars(decimal.data(), decimal.data() + decimal.size(), back);
    if (decimal.find_first_of("eE") != std::string::npos || read.ec != std::errc() ||
        read.ptr != decimal.data() + decimal.size() || back != number) {
      __builtin_trap();
    }
    const int decimals = size == 0 ? 0 : data[0] % 20;
    const std::string fixed = text::fixed_decimals(number, decimals);
    const std::size_t point = fixed.find('.');
    const std::size_t shown = point == std::string::npos ? 0 : fixed.size() - point - 1;
    if (shown != static_cast<std::size_t>(decimals)) __builtin_trap();
  }

  text::SipHasher13 whole;
  whole.write(input);
  const std::size_t cut = size == 0 ? 0 : data[size - 1] % (size + 1);
  text::SipHasher13 split;
  split.write(input.substr(0, cut));
  split.write(input.substr(cut));
  if (split.finish() != whole.finish()) __builtin_trap();

  const std::string_view head = input.substr(0, cut);
  std::string before(head.substr(0, head.size() - text::unfinished_end_size(head)));
  if (before.size() != head.size()) before += "\xEF\xBF\xBD";
  if (text::decode_lossy(before) != text::decode_lossy(input.substr(0, cut))) __builtin_trap();
  if (text::decode_lossy(before + std::string(input.substr(cut))) !=
      text::decode_lossy(before) + text::decode_lossy(input.substr(cut))) {
    __builtin_trap();
  }

  // Piece lengths cycle through the first four bytes, each taken modulo 8, so a zero
  // gives an empty piece; four zeros would never finish, so they mean pieces of one byte.
  std::size_t lengths[4] = {1, 1, 1, 1};
  const std::size_t cycle = std::max<std::size_t>(1, std::min<std::size_t>(size, 4));
  std::size_t cycle_total = 0;
  for (std::size_t k = 0; k < cycle && k < size; ++k) {
    lengths[k] = data[k] % 8;
    cycle_total += lengths[k];
  }
  if (cycle_total == 0) lengths[0] = 1;
  text::LossyDecoder decoder;
  text::xml::CdataWriter writer;
  std::string decoded_piece;
  std::string decoded_in_pieces;
  std::string cdata_in_pieces;
  for (std::size_t at = 0, k = 0; at < size; ++k) {
    const std::size_t length = std::min(lengths[k % cycle], size - at);
    decoded_piece.clear();
    decoder.feed(input.substr(at, length), decoded_piece);
    if (!text::is_valid_utf8(decoded_piece)) __builtin_trap();
    writer.feed(decoded_piece, cdata_in_pieces);
    decoded_in_pieces += decoded_piece;
    at += length;
  }
  decoded_piece.clear();
  decoder.finish(decoded_piece);
  writer.feed(decoded_piece, cdata_in_pieces);
  writer.finish(cdata_in_pieces);
  decoded_in_pieces += decoded_piece;
  if (decoded_in_pieces != decoded || cdata_in_pieces != cdata) __builtin_trap();
  return 0;
}
