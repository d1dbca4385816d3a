// The application's activity as the engine sees it: the request to finish it, made by the platform (the Java
// side) and counted for tests.
#pragma once

#include <functional>

namespace engine {

using FinishActivityHandler = std::function<void()>;

// Asks the platform to finish the application's activity in an orderly way (no crash, no dump), through
// the installed handler (from any thread); without one the request is only logged. Every request counts.
void finishActivity();
// Installs the platform's handler; an empty handler restores logging. Returns the previous one.
FinishActivityHandler setFinishActivityHandler(FinishActivityHandler handler);
// How many finish requests this process has made.
int finishActivityRequestCount();

}  // namespace engine
