#pragma once
// The GL driver stays loaded to the end of the process once a display is made.
// Ending an EGL display (or SDL's video) unloads Mesa's driver, and what the
// driver made once per load is then in no module: the leak checker of sanitizer
// builds reports it at exit (whether it allocates there depends on the processor)
// and no suppression can name it. Kept loaded, its blocks stay reachable from the
// driver's own data, or are named by module and suppressed where they are not.
// A block the engine loses is reported as before.

namespace platform {

// Marks every shared object loaded now as never to be unloaded: the driver is a
// tree of libraries whose names differ between Mesa versions, and the engine
// unloads none of its own. Cheap when nothing was loaded since the last call.
void keepGLDriverLoaded();

}  // namespace platform
