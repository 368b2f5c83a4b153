#include "orv/pysem/c_format.hpp"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string_view>

namespace orv::pysem {

namespace {

// The plain conversions "%.*f", "%.*e" and "%.*g" (either case) as to_chars' formats:
// to_chars writes what printf does in the C locale, without printf's parsing and locale
// lookups, which log lines full of numbers pay for on every field.
std::optional<std::chars_format> plainConversion(std::string_view printfFormat) {
    if (printfFormat.size() != 4 || printfFormat.substr(0, 3) != "%.*") return std::nullopt;
    switch (std::tolower(static_cast<unsigned char>(printfFormat[3]))) {
        case 'f':
            return std::chars_format::fixed;
        case 'e':
            return std::chars_format::scientific;
        case 'g':
            return std::chars_format::general;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> formatPlain(std::string_view printfFormat, int precision, double x) {
    const auto format = plainConversion(printfFormat);
    if (!format) return std::nullopt;
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, *format, precision);
    if (res.ec != std::errc()) return std::nullopt;  // past the buffer: printf takes it
    std::string out(buf, res.ptr);
    if (std::isupper(static_cast<unsigned char>(printfFormat[3]))) {
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string formatWithPrintf(const std::string& printfFormat, int precision, double x) {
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

}  // namespace

std::string formatDouble(const std::string& printfFormat, int precision, double x) {
    if (auto plain = formatPlain(printfFormat, precision, x)) return *std::move(plain);
    return formatWithPrintf(printfFormat, precision, x);
}

}  // namespace orv::pysem
