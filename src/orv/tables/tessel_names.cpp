#include "orv/tables/tessel_names.hpp"

#include <fmt/format.h>

#include <ctime>
#include <mutex>
#include <regex>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"

namespace orv::tables {

namespace {

ForkSafeMutex& clockMutex() {
    static constinit OnFirstUse<ForkSafeMutex> m;
    return *m;
}

WallClock& wallClock() {
    static constinit OnFirstUse<WallClock> clock;
    return *clock;
}

std::chrono::system_clock::time_point now() {
    std::lock_guard lock(clockMutex());
    return wallClock() ? wallClock()() : std::chrono::system_clock::now();
}

// The digits and fields strptime would take for "%Y%m%d%H%M%S" (one- or two-digit fields
// included), matched as a whole.
const std::regex& dateTimePattern() {
    static constinit const OnFirstUse<std::regex> re{[] {
        return std::regex(R"((\d{4})(1[0-2]|0[1-9]|[1-9])(3[01]|[12]\d|0[1-9]|[1-9]| [1-9]))"
                          R"((2[0-3]|[01]\d|\d)([0-5]\d|\d)(6[01]|[0-5]\d|\d))");
    }};
    return *re;
}

// "%z" without its sign: hours and minutes, optionally seconds and a fraction, colons
// optional.
const std::regex& offsetPattern() {
    static constinit const OnFirstUse<std::regex> re{
        [] { return std::regex(R"((\d\d):?[0-5]\d(:?[0-5]\d(\.\d{1,6})?)?)"); }};
    return *re;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool isDateTime(const std::string& text) {
    std::smatch m;
    if (!std::regex_match(text, m, dateTimePattern())) return false;
    const int year = std::stoi(m[1].str());
    const int month = std::stoi(m[2].str());
    const int day = std::stoi(m[3].str());
    const int second = std::stoi(m[6].str());
    // A date and time object holds neither year 0, nor day 31 of a short month, nor leap
    // seconds.
    return year >= 1 && day <= daysInMonth(year, month) && second <= 59;
}

bool isOffset(const std::string& text) {
    std::smatch m;
    return std::regex_match(text, m, offsetPattern()) && std::stoi(m[1].str()) < 24;
}

}  // namespace

void setKitWallClock(WallClock clock) {
    std::lock_guard lock(clockMutex());
    wallClock() = std::move(clock);
}

std::string kitFullName(std::string_view base) {
    using namespace std::chrono;
    const system_clock::time_point t = now();
    const auto secondsPart = floor<seconds>(t);
    const auto hundredths = duration_cast<milliseconds>(t - secondsPart).count() / 10;
    const std::time_t tt = system_clock::to_time_t(secondsPart);
    // The host may have changed TZ since the last call; localtime_r alone does not look.
    ::tzset();
    std::tm local{};
    ::localtime_r(&tt, &local);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    char offset[8];
    const std::size_t m = std::strftime(offset, sizeof offset, "%z", &local);
    return fmt::format("{}_{}{:02d}{}", base, std::string_view(stamp, n), hundredths,
                       std::string_view(offset, m));
}

bool isKitTimeStamp(std::string_view text) {
    // Stamps made west of UTC carry "-": both signs end the date part.
    const std::size_t signPos = text.find_first_of("+-");
    if (signPos == std::string_view::npos) return false;
    const char sign = text[signPos];
    const std::string_view digits = text.substr(0, signPos);
    std::string_view rest = text.substr(signPos + 1);
    rest = rest.substr(0, rest.find(sign));  // pieces after the next sign are not looked at
    if (digits.size() < 2) return false;
    return isDateTime(std::string(digits.substr(0, digits.size() - 2))) &&
           isOffset(std::string(rest));
}

}  // namespace orv::tables
