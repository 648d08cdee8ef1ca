// The codes of the encoded text: how a byte becomes its symbol characters,
// how the data is cut into lines, and the version written into headers and
// part trailers. The encoder, the decoder and split share them.
#pragma once

#include <cstdint>
#include <string_view>

namespace ruvo {

// The version this program writes: a header's third field and a part
// trailer's fifth. What a decode reads stays inside the decode.
constexpr int FORMAT_VERSION = 2;
// Texts of older versions: from version 1 the trailer carries a checksum,
// from version 2 the date and time of the file too.
constexpr int FIRST_CHECKSUM_VERSION = 1;
constexpr int FIRST_DATED_VERSION = 2;

// The word that starts a header, found anywhere in the input, and the word
// that starts the trailer.
inline constexpr std::string_view START_MARKER = "startruvo";
inline constexpr std::string_view END_MARKER = "endruvo";

constexpr int QUOTIENT_BASE = 33;  // quotient character of byte v: 33 + v / 3
constexpr int REMAINDER_BASE = 33;
constexpr int COUNT_BASE = 117;  // count character of n equal bytes: 117 + n
constexpr int MAX_RUN = 9;
// Codes above this one stand for count characters where a symbol is read.
constexpr int LAST_SYMBOL_CODE = 118;
// A space at a symbol position ends the data.
constexpr uint8_t END_OF_DATA = ' ';
constexpr int DATA_LINE_LENGTH = 76;
// Every line ends in CR LF.
constexpr int LINE_END_LENGTH = 2;
// The weight of each of the four symbols' digits in its group's remainder.
inline constexpr int DIGIT_WEIGHT[4] = {27, 9, 3, 1};
constexpr int GROUP_SYMBOLS = 4;
// The most characters one group takes: four count characters, four symbol
// characters and the remainder character.
constexpr int64_t GROUP_CHARACTERS = 9;

}  // namespace ruvo
