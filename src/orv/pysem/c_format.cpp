#include "orv/pysem/c_format.hpp"

#include <clocale>
#include <cstdio>
#include <string_view>

namespace orv::pysem {

std::string formatDouble(const std::string& printfFormat, int precision, double x) {
    const int n = std::snprintf(nullptr, 0, printfFormat.c_str(), precision, x);
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), printfFormat.c_str(), precision, x);
    out.pop_back();
    const std::string_view point = std::localeconv()->decimal_point;
    if (point == ".") return out;
    const std::size_t at = out.find(point);
    if (at == std::string::npos) return out;
    return out.substr(0, at) + '.' + out.substr(at + point.size());
}

}  // namespace orv::pysem
