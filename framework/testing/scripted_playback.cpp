/*
 * Keeps the playback state in public fields and traces calls as they happen. play, pause and stop
 * share setState(), while finish() bypasses it. `trace` is a reference and must outlive the
 * playback, whose destructor still writes to it.
 */
#include "framework/testing/scripted_playback.h"

namespace fw::testing {

ScriptedPlayback::~ScriptedPlayback() { trace.push_back(name + " gone"); }

bool ScriptedPlayback::open(const std::string& url) {
    trace.push_back(name + " open " + url);
    return opens;
}

void ScriptedPlayback::setState(int next, const char* call) {
    trace.push_back(name + " " + call);
    // A repeated call is traced but raises no event.
    if (state == next) return;
    state = next;
    if (m_events.stateChanged) m_events.stateChanged();
}

void ScriptedPlayback::setScalingMode(int mode) {
    scaling = mode;
    trace.push_back(name + " scaling " + std::to_string(mode));
}

void ScriptedPlayback::setViewShown(bool value) {
    shown = value;
    trace.push_back(name + (value ? " shown YES" : " shown NO"));
}

void ScriptedPlayback::setViewAlpha(float value) {
    // Going from 1 through 0.5 to 0 traces just "alpha 0".
    if ((value == 0 || value == 1) && value != alpha) trace.push_back(name + " alpha " + (value == 0 ? "0" : "1"));
    alpha = value;
}

void ScriptedPlayback::finish() {
    trace.push_back(name + " finished");
    // Set directly, so stateChanged is not raised here.
    state = kStopped;
    if (m_events.finished) m_events.finished();
}

void ScriptedPlayback::touch() {
    if (m_events.touched) m_events.touched();
}

}  // namespace fw::testing
