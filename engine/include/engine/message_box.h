// The message box: shown by the platform (the Java side), recorded in tests.
#pragma once

#include <functional>
#include <string>

namespace engine {

using MessageBoxHandler = std::function<void(const std::string& message, const std::string& title)>;

// Shows a message box through the installed handler (from any thread); without one the message is logged.
void showMessageBox(const std::string& message, const std::string& title);
// Installs the platform's handler; an empty handler restores logging. Returns the previous one.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

}  // namespace engine
