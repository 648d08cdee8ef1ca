/*
 * Pins the exact output of a printf-like formatter whose arguments come as a braced list of
 * integers, characters and strings, including lists that do not match the format.
 */
#include "text/format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ruvo {
namespace {

TEST(FormatText, ConversionsWidthsAndFlags) {
  EXPECT_EQ(format_text("%3ld%%", {7}), "  7%");
  // Width is a minimum, so four digits overflow three columns uncut.
  EXPECT_EQ(format_text("%3ld%%", {1234}), "1234%");
  EXPECT_EQ(format_text("%-6ld|", {42}), "42    |");
  EXPECT_EQ(format_text("%-8s %-3s|", {"README", ""}), "README      |");
  EXPECT_EQ(format_text("%8ld", {-5}), "      -5");
  EXPECT_EQ(format_text(".%03d", {7}), ".007");
  EXPECT_EQ(format_text("%02d/%02d/%02d", {5, 3, 91}), "05/03/91");
  EXPECT_EQ(format_text(" Errore disco drive %c", {'B'}), " Errore disco drive B");
  EXPECT_EQ(format_text("startruvo %s %ld %d", {"A.BIN", int64_t{5000000000}, 2}),
            "startruvo A.BIN 5000000000 2");
}

TEST(FormatText, ThirtyTwoBitValuesPrintSigned) {
  // As unsigned this is 2757384597; less 2^32 it is -1537582699.
  EXPECT_EQ(format_text("%ld", {static_cast<int32_t>(0xA45A5995u)}), "-1537582699");
  EXPECT_EQ(format_text("%d", {INT32_MIN}), "-2147483648");
  EXPECT_EQ(format_text("%ld", {INT64_MIN}), "-9223372036854775808");
}

TEST(FormatText, MissingOrMismatchedArgumentsPrintNothing) {
  EXPECT_EQ(format_text("a%sb%dc", {}), "abc");
  EXPECT_EQ(format_text("%d|%s", {"text", 5}), "|");
  // An unknown conversion and a trailing percent sign are copied through unchanged.
  EXPECT_EQ(format_text("%q %", {1}), "%q %");
  // A huge width is capped rather than allocated.
  EXPECT_LE(format_text("%999999999d", {1}).size(), 4096u);
}

}  // namespace
}  // namespace ruvo
