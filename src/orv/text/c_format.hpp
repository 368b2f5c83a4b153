#pragma once

#include <string>

namespace orv::pysem {

// printf's conversion of one double ("%.*f", "%#.*e", ...) with '.' as the decimal point,
// whatever the process's C locale says: Python formats numbers the same in every locale.
std::string formatDouble(const std::string& printfFormat, int precision, double x);
// The same text appended to `out`.
void appendDouble(std::string& out, const std::string& printfFormat, int precision, double x);

}  // namespace orv::pysem
