/*
 * Turns a command value into the bytes to send and into text for messages. The sending side is
 * strict about the value's type, while the message side accepts other types through str().
 */
#include "orv/links/tcp_command_form.hpp"

#include "orv/links/text_codec.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::tcp_command {

std::string shown(const Value& cmd) { return pysem::str(cmd); }

std::string stripped(const Value& cmd, bool both) {
    // Stripped before repr(), because afterwards the blanks would sit inside the quotes.
    if (cmd.isBytes()) return pysem::bytesRepr(text::stripBytes(cmd.asBytes(), both));
    const std::string text = cmd.isStr() ? cmd.asStr() : pysem::str(cmd);
    return both ? pysem::strip(text) : pysem::rstrip(text);
}

std::string_view encodedText(const Value& cmd) {
    if (!cmd.isStr()) {
        throw AttributeError("'" + cmd.typeName() + "' object has no attribute 'encode'");
    }
    return text::encodeUtf8(cmd.asStr());
}

std::string_view payload(const Value& cmd, RspType rspType) {
    if (rspType != RspType::RSP_LIST) return encodedText(cmd);
    if (!cmd.isBytes()) {
        throw TypeError("a bytes-like object is required, not '" + cmd.typeName() + "'");
    }
    // A view, not a copy: the command must outlive its use.
    return cmd.asBytes();
}

}  // namespace orv::tcp_command
