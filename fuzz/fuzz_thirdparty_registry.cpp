// The "thirdparty.json" reader: any bytes give a registry, empty or not, and every
// query form answers without an exception; what it answers is a function of the
// text alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/third_party_registry.h"
#include "engine/foundation/log.h"

namespace {

// Builds its queries from names the registry itself reports, so they ask for groups, entries and
// children that exist. The answers are dropped: only returning matters. For group "g" and entry
// "e" the forms are "g.e" alone, then "g.value", "g.name" and "g.other" with "e" as an argument.
void queryEverything(const engine::ThirdPartyRegistry& registry) {
    for (const auto& [group, entries] : registry.getGroups()) {
        for (const auto& entry : entries) {
            for (const char* operation : {".value", ".name", ".other"}) {
                const std::string key = group + operation;
                registry.query(group + "." + entry->name);
                registry.query(key, entry->name);
                registry.queryAll(key, entry->name);
                for (const auto& child : entry->children) {
                    // The tree is two levels deep: a child points back to the entry holding it and
                    // has no children of its own.
                    if (child->parent != entry.get() || !child->children.empty()) std::abort();
                    registry.query(key, entry->name, child->name);
                    registry.query(key, entry->name, child->value);
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* platform : {"iphone", "ipad"}) {
        engine::ThirdPartyRegistry registry(text, platform);
        queryEverything(registry);
        // A second parse of the same text must agree; only the number of groups is compared.
        engine::ThirdPartyRegistry again(text, platform);
        if (again.getGroups().size() != registry.getGroups().size()) std::abort();
    }
    return 0;
}
