// The integer conversions the system uses on texts typed by the operator or sent by a module.
#pragma once

#include <string>
#include <string_view>

// Decimal with an optional sign, or hexadecimal after "0x"/"0X"/"$" (either case of A to F).
// Leading and trailing blanks are not accepted. Throws EConvertError with the text
// "'<text>' is not a valid integer value" when the text is not a 32-bit integer.
int StrToInt(std::string_view text);

// As StrToInt, but returns fallback instead of throwing.
int StrToIntDef(std::string_view text, int fallback);

// "FF", "0A": exactly `digits` upper-case hexadecimal digits of the low bits of value.
std::string IntToHex(unsigned value, int digits);
