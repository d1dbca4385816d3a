// The one application object of the process.
#include "engine/application.h"

namespace engine {

Application* Application::s_shared = nullptr;

Application::Application() { s_shared = this; }

Application::~Application() {
    if (s_shared == this) s_shared = nullptr;
}

Application* Application::shared() { return s_shared; }

int Application::run() {
    if (!initInstance()) return 1;
    applicationDidFinishLaunching();
    return 0;
}

}  // namespace engine
