#pragma once
// The application: the start-up, then frames until the window closes or the
// frames asked for have run. `argv` is the process's command line; answers the
// exit status (0, 1 when something failed, 2 for a malformed flag).

#include <chrono>
#include <functional>

namespace app {

// The longest a fixed-step run's turn waits for the network work in flight (the
// add-ons' web requests, the purchase reports, the catalogue's downloads): past the
// transport's own time-outs, which end that work first.
inline constexpr std::chrono::seconds kQueuedWorkBound{35};

class GameApplicationController;

int runApplication(int argc, char** argv);
// Blocks the signals that stop a run (and SIGPIPE) in the calling thread, and in
// every thread it makes from then on: a program that runs runApplication calls it
// first of all (kirvolt from its preinit array, before any library's initializer),
// so that a stop that comes during the start-up waits for the run to take it
// instead of ending the process. runApplication calls it too.
void holdStopSignals();
// For test builds of the shell: `beforeLaunch` runs once the controller is made,
// before its launch sequence (to register add-ons of the test's own).
int runApplication(int argc, char** argv, const std::function<void(GameApplicationController&)>& beforeLaunch);
// For test builds of the shell: `taken` runs on the thread that takes interrupts,
// once the first has asked the run to end and before the main loop is woken.
void setInterruptTakenHook(void (*taken)());
// For test builds of the shell: `done` runs on the main thread once the run has
// written its picture (or found none to write), before the quit lets go of the add-ons.
void setPictureDoneHook(void (*done)());

}  // namespace app
