// Mesa answers an ES 2 request with an ES 3.2 context; the override makes the
// version strings read as on an ES 2.0 device. Set before the harness opens its
// context, and only in the test programs that link it: the ES 1.1 tests live in others.
#include <cstdlib>

namespace {
const int s_versionOverride = ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 0);
}  // namespace
