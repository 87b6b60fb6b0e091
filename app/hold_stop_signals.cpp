// Linked into each program that runs app::runApplication (kirvolt and its test
// build): the stop signals are held from the preinit array, before any library's
// initializer or static constructor runs, so that one that comes during the
// start-up waits for the run to take it instead of ending the process with the
// system's default action. Only the loader's own work (mapping and relocating the
// libraries) comes before it.

#include "app/application.h"

namespace {

void holdStopSignalsFirst(int, char**, char**) { app::holdStopSignals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*s_holdStopSignals)(int, char**, char**) = &holdStopSignalsFirst;

}  // namespace
