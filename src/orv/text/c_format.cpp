#include "orv/text/c_format.hpp"

#include <locale.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "orv/text/ascii.hpp"

namespace orv::pysem {

namespace {

// The plain conversions "%.*f", "%.*e" and "%.*g" (either case) as to_chars' formats:
// to_chars writes what printf does in the C locale, without printf's parsing and locale
// lookups, which log lines full of numbers pay for on every field.
std::optional<std::chars_format> plainConversion(std::string_view printfFormat) {
    if (printfFormat.size() != 4 || printfFormat.substr(0, 3) != "%.*") return std::nullopt;
    switch (ascii::toLower(printfFormat[3])) {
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

// The text of the last conversion on the thread: a log line gives one gain for every channel.
struct LastPlain {
    char conversion = 0;
    int precision = 0;
    std::uint64_t bits = 0;
    std::size_t size = 0;
    char text[32];
};

// False, with `out` untouched, where printf must answer.
bool appendPlain(std::string& out, std::string_view printfFormat, int precision, double x) {
    const auto format = plainConversion(printfFormat);
    if (!format) return false;
    thread_local LastPlain last;
    const char conversion = printfFormat[3];
    const auto bits = std::bit_cast<std::uint64_t>(x);
    if (last.conversion == conversion && last.precision == precision && last.bits == bits) {
        out.append(last.text, last.size);
        return true;
    }
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, *format, precision);
    if (res.ec != std::errc()) return false;  // past the buffer: printf takes it
    if (ascii::isUpper(conversion)) std::transform(buf, res.ptr, buf, ascii::toUpper);
    const auto size = static_cast<std::size_t>(res.ptr - buf);
    out.append(buf, size);
    if (size <= sizeof last.text) {
        std::copy(buf, res.ptr, last.text);
        last.conversion = conversion;
        last.precision = precision;
        last.bits = bits;
        last.size = size;
    }
    return true;
}

// The C locale, made once and kept for the process: printf on a thread that has taken it
// writes "." and no grouping, whatever locale the host chose for the process (a GUI toolkit's
// setlocale(LC_ALL, "") may pick a decimal comma), and another thread's setlocale meanwhile
// changes nothing here. Made without a guard a fork could catch half made (this floor is
// below the fork's set-ups): threads that first meet it together each make one, and all but
// the one kept let theirs go.
locale_t cLocale() {
    static constinit std::atomic<locale_t> kept{nullptr};
    if (const locale_t made = kept.load(std::memory_order_acquire)) return made;
    const locale_t mine = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    locale_t first = nullptr;
    if (!mine || kept.compare_exchange_strong(first, mine, std::memory_order_acq_rel)) return mine;
    ::freelocale(mine);
    return first;
}

class InCLocale {
public:
    InCLocale() : previous_(::uselocale(cLocale())) {}
    ~InCLocale() { ::uselocale(previous_); }
    InCLocale(const InCLocale&) = delete;
    InCLocale& operator=(const InCLocale&) = delete;

private:
    locale_t previous_;
};

std::string formatWithPrintf(const std::string& printfFormat, int precision, double x) {
    const InCLocale cLocaleHere;
    const int n = std::snprintf(nullptr, 0, printfFormat.c_str(), precision, x);
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), printfFormat.c_str(), precision, x);
    out.pop_back();
    return out;
}

}  // namespace

void appendDouble(std::string& out, const std::string& printfFormat, int precision, double x) {
    if (!appendPlain(out, printfFormat, precision, x)) {
        out += formatWithPrintf(printfFormat, precision, x);
    }
}

std::string formatDouble(const std::string& printfFormat, int precision, double x) {
    std::string out;
    appendDouble(out, printfFormat, precision, x);
    return out;
}

}  // namespace orv::pysem
