// Number texts of the files the programs write: the patterns of joken.dat and the Fortran-style
// fields of the result file and the physics data files; and the decimal forms and rounding that
// they, and the viewer's display patterns, are built on.
//
// Writing rounds halves away from zero and fills a field that is too narrow for its value with
// asterisks. The run conditions patterns round the number as written (its shortest decimal form,
// so 1.15 gives 1.2); the Fortran-style fields round the exact binary value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// A finite number in decimal: |value| = 0.DIGITS x 10^pointPosition, without trailing zeros (no
// digits at all for zero), and its sign (that of minus zero too).
struct Decimal {
  bool negative = false;
  std::string digits;
  int pointPosition = 0;
};

// The decimal forms of a finite double that the texts round:
// - exact: its whole binary value (1.15 is 1.149999999999999911182158029987...);
// - shortest: the fewest digits that read back as the same double (1.15), the number as typed;
// - significant: correctly rounded to `digits` (1 to 17) significant digits; 15 hide the binary
//   remainder of a computed value (3 x 0.15 is 0.44999999999999996, 0.45 in 15 digits).
Decimal ExactDecimal(double value);
Decimal ShortestDecimal(double value);
Decimal SignificantDecimal(double value, int digits);

// Fixed point rounded half away from zero to `decimals` decimals, with at least `integerDigits`
// integer digits (zero-filled) and more when the value needs them; "-" for a negative value
// unless it rounds to zero. "000.0" is (d, 3, 1), "#0.0" is (d, 1, 1).
std::string FixedPointText(Decimal d, int integerDigits, int decimals);
// One leading digit, `decimals` decimals rounded half away from zero, "E", the exponent's sign
// and at least two exponent digits; "-" for a negative value. "0.000E+00" is (d, 3): 1.000E+08.
std::string ExponentText(Decimal d, int decimals);

// Writer patterns of the run conditions file. Each rounds to its decimals, halves away from zero,
// working on the shortest decimal form that reads back as the same double (what the user typed,
// 1.15, rather than the binary 1.1499999... nearest to it); a negative value gets a leading "-"
// (none when it rounds to zero), and a value too large for the pattern makes the text longer, never
// cut. "  00.0000" and "  0.000E+00" are two blanks followed by (v, 2, 4) and (v, 3). Throw
// std::domain_error for a value that is not finite.
std::string FormatZeroFilled(double value, int integerDigits, int decimals);  // "000.0" = (v, 3, 1)
std::string FormatExponentPattern(double value, int decimals);  // "0.000E+00" = (v, 3)
std::string FormatZeroFilledInteger(double value, int digits);  // "000" = (v, 3)

// Fortran-style edit descriptors, right-aligned in `width`, halves rounded away from zero, and a
// row of asterisks when the value does not fit or is not finite. The zero before the point of F
// and E output is dropped when only that makes the value fit.
std::string FortranA(std::string_view text, int width);  // "(A30)": cut, or padded on the right
std::string FortranF(double value, int width, int decimals);  // "(F5.1)": " 60.0"
// `decimals` significant digits after "0.": "(E11.4)" -> " 0.1234E+01", "(E8.2)" of 1e8 ->
// "0.10E+09"; zero is " 0.0000E+00"; exponents of three digits drop the letter ("0.1000+101").
std::string FortranE(double value, int width, int decimals);
std::string FortranI(long long value, int width);  // "(I4)": "  12"
// Exponent form with one leading digit, as the physics data files use it: "(E9.3)" -> "1.000E-02".
std::string ScientificField(double value, int width, int decimals);

// The texts of printf's "%.*f", "%.*g" and "%.*e" in the C locale, byte for byte, whatever
// locale the program runs in (a Qt program takes the user's, whose decimal separator may be a
// comma): "%.1f" of 2.25 is (2.25, 1) -> "2.2", "%g" is (v, 6), "%.2e" of 1e6 is "1.00e+06".
std::string CFixed(double value, int decimals);
std::string CGeneral(double value, int digits = 6);
std::string CScientific(double value, int decimals);
// A decimal number (as from_chars reads it: no leading blank or "+"), the whole of `text`;
// false, and `value` left as it was, for anything else. Reads the same in every locale.
bool ParseCNumber(std::string_view text, double& value);

// The fields of `text` separated by runs of spaces, as the "key = value" lines of the side files
// list their numbers; none for a text of spaces only.
std::vector<std::string_view> SpaceSeparatedFields(std::string_view text);

}  // namespace kelvane
