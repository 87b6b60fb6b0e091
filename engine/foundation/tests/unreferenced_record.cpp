// Nothing in any program names this class: only its static initializer registers
// it. The link test finds it by name.
#include "engine/foundation/class_info.h"

namespace engine::linkcheck {

class UnreferencedRecord : public class_base {
    ENGINE_CLASS(UnreferencedRecord)
};

}  // namespace engine::linkcheck

ENGINE_CLASS_IMPL(engine::linkcheck::UnreferencedRecord, engine::class_base)
