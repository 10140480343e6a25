#pragma once
// Numbers as text: padding and digit grouping, decimal, hexadecimal, octal and binary
// forms with their prefixes ("$", "%", "!"), and byte sizes in units of 1024 or 1000.

#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

// The display modes of the numeric controls.
enum class TNumMode { nmDecimal, nmHex, nmOctal, nmBin, nmZeroDec };

// The character put in front until the text is length characters long.
std::string PadLeft(std::string_view text, char character, size_t length);
// Decimal with at least digits digits (zeros in front, after a minus sign).
std::string ZeroPad(int digits, int64_t value);
// Decimal right-aligned in a field of width characters; 0 gives the plain number.
std::string FormatInt(int width, int64_t value);
// The separator put between groups of group characters, counted from the right end; a
// leading sign or blanks stay in front of the first group. Group 0 leaves the text.
std::string GroupDigits(std::string_view text, int group, std::string_view separator);

// Upper-case hexadecimal, octal or binary digits, zero-padded to digits and grouped by
// blanks every group digits.
std::string HexStr(uint32_t value, int digits, int group);
std::string OctStr(uint32_t value, int digits, int group);
std::string BinStr(uint32_t value, int digits, int group);
// ZeroPad (zero set) or FormatInt with digits, grouped by blanks.
std::string NumStr(int digits, int group, bool zero, int64_t value);

// Reading hexadecimal, octal and binary text: a leading "-" negates, then the prefix of
// the form may follow; blanks anywhere are ignored, so grouped output reads back. Up to
// 64 bits (hexadecimal "$FFFFFFFFFFFFFFFF" is -1); more is invalid. A text that is only
// sign and prefix reads as 0 for octal and binary and is invalid for hexadecimal. The
// Try forms give false and 0 for invalid text, the others throw EConvertError.
bool TryHexToInt(std::string_view text, int64_t& value);
bool TryOctToInt(std::string_view text, int64_t& value);
bool TryBinToInt(std::string_view text, int64_t& value);
int64_t HexToInt(std::string_view text);
int64_t OctToInt(std::string_view text);
int64_t BinToInt(std::string_view text);

// A byte count for people: below the base "n B", else the value in KiB, MiB or GiB (base
// 1024) or kB, MB or GB (base 1000 with decimalUnits) with 2, 1 or 0 decimals as it
// grows (GiB and GB always 2). With whole, a value that shows no fraction at that
// precision loses its decimals. A separator of '\0' takes the locale's decimal point.
std::string SizeToStr(bool decimalUnits, bool whole, char decimalSeparator, int64_t size);
// A file size as the programs show it in lists and counts: SizeToStr in units of 1024
// (KiB, MiB, GiB) with the locale's decimal point.
std::string FileSizeStr(int64_t size);

} // namespace sl
