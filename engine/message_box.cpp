// Message box dispatch to the platform's handler. Any thread may show one (image loads run off the GL thread).
#include "engine/message_box.h"

#include <mutex>

#include "engine/log.h"

namespace engine {

namespace {
std::mutex g_handlerMutex;
MessageBoxHandler g_handler;
}  // namespace

void showMessageBox(const std::string& message, const std::string& title) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        handler = g_handler;
    }
    if (handler) {
        handler(message, title);
    } else {
        log("message box [%s]: %s", title.c_str(), message.c_str());
    }
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    MessageBoxHandler old = std::move(g_handler);
    g_handler = std::move(handler);
    return old;
}

}  // namespace engine
