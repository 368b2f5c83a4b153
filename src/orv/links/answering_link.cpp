/*
 * Answers each command from a table keyed by the command's first word and counts it; the open flag
 * is only reported, so sendCmd answers on a closed link too.
 */
#include "orv/links/answering_link.hpp"

#include <string_view>

namespace orv {

bool AnsweringLink::initConnection() {
    open_ = true;
    return true;
}

RetType AnsweringLink::sendCmd(const Value& cmd, RspType, double) {
    ++commands_;
    // A command that is no string looks up the empty word.
    std::string_view text = cmd.isStr() ? std::string_view(cmd.asStr()) : std::string_view();
    const std::string_view word = text.substr(0, text.find_first_of(" \r\n"));
    const auto it = replies_.find(word);
    return RetType(RetCode::OK, std::nullopt, it != replies_.end() ? it->second : "OK");
}

bool AnsweringLink::closeConnection() {
    open_ = false;
    return true;
}

}  // namespace orv
