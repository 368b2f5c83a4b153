/*
 * Formats a number as text through Python-style percent formatting.
 */
#include "orv/links/web_connection.hpp"

#include "orv/pysem/pytext.hpp"

namespace orv {

std::string ValueWebHost::wholeNumber(const Value& v) {
    // The one-element tuple keeps a tuple argument from being unpacked.
    return pysem::percentFormat("%d", Value::tuple({v}));
}

}  // namespace orv
