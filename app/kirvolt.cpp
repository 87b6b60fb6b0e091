// kirvolt: the application on a bundle, windowed when a display can be opened,
// else headless. Flags: see platform/device/launch_options.h and the README.

#include "app/application.h"

int main(int argc, char** argv) { return app::runApplication(argc, argv); }
