#pragma once
// The application: the start-up, then frames until the window closes or the
// frames asked for have run. `argv` is the process's command line; answers the
// exit status (0, 1 when something failed, 2 for a malformed flag).

#include <functional>

namespace app {

class GameApplicationController;

int runApplication(int argc, char** argv);
// For test builds of the shell: `beforeLaunch` runs once the controller is made,
// before its launch sequence (to register add-ons of the test's own).
int runApplication(int argc, char** argv, const std::function<void(GameApplicationController&)>& beforeLaunch);

}  // namespace app
