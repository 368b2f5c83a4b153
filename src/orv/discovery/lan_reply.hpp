#pragma once

#include <optional>
#include <string>
#include <string_view>

// How one discovery reply datagram becomes a scan line.
namespace orv::lan_reply {

// The reply as text: strict UTF-8, trailing NUL padding removed (NULs elsewhere and line
// ends stay). nullopt when the bytes are not UTF-8. `filled` says the read took all the bytes
// it could, so a character at the end may be cut by the read itself: then the whole
// characters before the cut are the text.
std::optional<std::string> text(std::string_view datagram, bool filled = false);

// The address a scan line names: its second comma-separated field, blanks around it
// removed; nullopt for a line without one.
std::optional<std::string> namedAddress(std::string_view line);

// True when `named` is an IPv4 address equal to `sender`. Anything else (another host, a
// host name, garbage) could point the library at an address of the replier's choosing.
bool namesSender(std::string_view named, std::string_view sender);

}  // namespace orv::lan_reply
