/*
 * Takes the scheduler's time from the run loop's steady clock.
 */
#include "framework/gl_view_support.h"

#include "framework/runtime/shell_clock.h"

namespace fw {

double RunLoopGLViewScheduler::now() const { return m_loop.clock().steady(); }

}  // namespace fw
