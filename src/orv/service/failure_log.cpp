#include "orv/service/failure_log.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace orv::failure_log {

namespace {

std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void writePlain(std::string_view logger, const log::Extra& extra, std::string_view message,
                std::exception_ptr failure) {
    std::string text(message);
    if (failure) text += "\n" + describe(failure);
    log::Logger(std::string(logger), extra).write(log::ERROR, text);
}

std::mutex handlerMutex;
std::shared_ptr<const Handler> installed;
std::shared_ptr<const Describer> describer;

}  // namespace

void setHandler(Handler handler) {
    std::lock_guard lock(handlerMutex);
    installed = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

void logCurrent(std::string_view logger, const log::Extra& extra, std::string_view message) {
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = installed;
    }
    if (handler) {
        (*handler)(logger, extra, message, std::current_exception());
    } else {
        writePlain(logger, extra, message, std::current_exception());
    }
}

void setDescriber(Describer d) {
    std::lock_guard lock(handlerMutex);
    describer = d ? std::make_shared<const Describer>(std::move(d)) : nullptr;
}

std::string describeCurrent() {
    std::shared_ptr<const Describer> d;
    {
        std::lock_guard lock(handlerMutex);
        d = describer;
    }
    return d ? (*d)(std::current_exception()) : describe(std::current_exception());
}

}  // namespace orv::failure_log
