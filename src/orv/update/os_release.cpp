/*
 * Turns the first readable file of a list into a dict of names and values. read picks the file and
 * decodes it, parse seeds three defaults and cuts the text into lines, and readLine stores what
 * fits the NAME=value form, so that a line can replace a default.
 */
#include "orv/update/os_release.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "orv/base/file_read.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::os_release {

namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A backslash before one of \ $ " ' ` stands for that character.
std::string unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            std::strchr("\\$\"'`", value[i + 1]) != nullptr) {
            // Stepping on to the escaped character consumes it, so two backslashes give one and
            // the second starts no escape of its own.
            ++i;
        }
        out.push_back(value[i]);
    }
    return out;
}

// NAME=value, the value optionally between a pair of the same quotes.
void readLine(std::string_view line, Dict& into) {
    std::size_t name_end = 0;
    while (name_end < line.size() && isNameChar(line[name_end])) ++name_end;
    // Blank lines and comments end here, since "#" is no name character and name_end stays 0.
    if (name_end == 0 || name_end == line.size() || line[name_end] != '=') return;
    std::string_view value = line.substr(name_end + 1);
    // The size check keeps a lone quote from serving as both ends of a pair. An unmatched quote
    // stays in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    into.set(Value(std::string(line.substr(0, name_end))), Value(unescape(value)));
}

}  // namespace

const std::vector<std::string>& standardFiles() {
    static constinit const OnFirstUse<std::vector<std::string>> files{[] {
        return std::vector<std::string>{"/etc/os-release", "/usr/lib/os-release"};
    }};
    return *files;
}

Dict parse(std::string_view text) {
    Dict info;
    info.set(Value("NAME"), Value("Linux"));
    info.set(Value("ID"), Value("linux"));
    info.set(Value("PRETTY_NAME"), Value("Linux"));
    // Lines end at \n, \r\n or \r, as a text-mode read sees them.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        readLine(text.substr(start, end - start), info);
        // In "A=1\r\nB=2" end is 3, so start becomes 4, the \n, and the check below moves it on to
        // 5.
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return info;
}

Dict read(const std::vector<std::string>& files) {
    // Reported as it stands for an empty list; otherwise the last file's error replaces it.
    int last_error = ENOENT;
    for (const auto& path : files) {
        std::error_code ec;
        // With ec a failed check does not throw but gives false, which leaves the error to
        // readFile.
        if (std::filesystem::is_directory(path, ec)) {
            last_error = EISDIR;
            continue;
        }
        files::FileRead file = files::readFile(path);
        if (file.error != 0) {
            last_error = file.error;
            continue;
        }
        // The first file read decides: text that fails to decode raises from here, and later files
        // are not tried.
        return parse(pysem::decodeUtf8(file.bytes));
    }
    std::string names;
    for (const auto& path : files) names += (names.empty() ? "" : ", ") + path;
    throw OSError("[Errno " + std::to_string(last_error) + "] Unable to read files " + names);
}

}  // namespace orv::os_release
