#include "platform/device/gl_driver.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <string>
#include <vector>

namespace platform {

void keepGLDriverLoaded() {
    static std::mutex s_mutex;
    // The loader's count of objects ever loaded when the last call pinned them.
    static unsigned long long s_pinnedAdds = 0;
    struct Walk {
        std::vector<std::string> paths;
        unsigned long long adds = 0;
    } walk;
    std::lock_guard<std::mutex> lock(s_mutex);
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& seen = *static_cast<Walk*>(data);
            seen.adds = info->dlpi_adds;
            // The program itself has no name and the vDSO no path; neither unloads.
            if (info->dlpi_name && info->dlpi_name[0] == '/') seen.paths.emplace_back(info->dlpi_name);
            return 0;
        },
        &walk);
    if (walk.adds == s_pinnedAdds) return;
    // Outside the walk, which holds the loader's lock. RTLD_NOLOAD opens only what
    // is loaded; the handle is never closed, the object stays either way.
    for (const std::string& path : walk.paths) dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    s_pinnedAdds = walk.adds;
}

}  // namespace platform
