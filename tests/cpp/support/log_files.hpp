#pragma once

// Reading back what a log writer wrote: a file, its kept copies, its lines.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orv::testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file and its kept copies, oldest first, joined.
inline std::string allKept(const std::string& path, int backups) {
    std::string joined;
    for (int i = backups; i >= 1; --i) joined += readFile(path + "." + std::to_string(i));
    return joined + readFile(path);
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace orv::testing
