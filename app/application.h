#pragma once
// The application: the start-up, then frames until the window closes or the
// frames asked for have run. `argv` is the process's command line; answers the
// exit status (0, 1 when something failed, 2 for a malformed flag).

namespace app {

int runApplication(int argc, char** argv);

}  // namespace app
