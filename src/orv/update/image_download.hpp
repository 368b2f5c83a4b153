#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Fetching a firmware image into memory over http or https. Nothing is written to disk: a
// download is only ever loaded, and a file in the working directory would outlive the load.
namespace orv::update {

inline constexpr std::size_t kDefaultDownloadCap = std::size_t{64} << 20;

// One GET; the body must be complete and under the cap. Certificates are checked; redirects
// are followed only to the schemes allowed here (https alone when `https_only`). A failed
// connection, an error status, a stalled or oversized transfer throw OSError with the reason.
std::string downloadImage(const std::string& url, bool https_only);

// Test hooks: trust the CA certificates in one file (nullopt: the system's store), and a
// smaller body cap (nullopt: 64 MiB).
void setDownloadCaFile(std::optional<std::string> path);
void setDownloadCap(std::optional<std::size_t> bytes);

}  // namespace orv::update
