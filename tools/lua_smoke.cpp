// lua_smoke: starts the script state as the application does, on the sample bundle,
// and runs one script of it. The script gets the device facts "display.size" and
// "platform.type" and a native analytics event, reports the facts and sends the event,
// which the platform's analytics table writes to the system log.
//
//   lua_smoke [--bundle-dir=DIR] [--home-dir=DIR] [--display-size=WxH] [--display-scale=S]
//
// Exits with 0 when the script ran and answered; a bundle directory that does not
// exist is reported by name (exit 1).

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <lua.hpp>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/startup.h"
#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/digests.h"
#include "engine/files/files.h"
#include "engine/foundation/analytics.h"
#include "engine/foundation/device_info.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"

namespace engine::smoke_digests {
// Generated from tools/smoke_scripts.txt at build time.
std::span<const bundle_digests::Entry> scripts();
}  // namespace engine::smoke_digests

namespace {

// The shipped script table, and the digests of the scripts only this program runs.
std::unique_ptr<engine::DigestMap> scriptDigests() {
    std::unique_ptr<engine::DigestMap> table = makeScriptDigestTable();
    for (const auto& entry : engine::smoke_digests::scripts()) {
        engine::Digest digest;
        std::memcpy(digest.data(), entry.digest, digest.size());
        table->emplace(engine::URI("lua", entry.name), digest);
    }
    return table;
}

// Stack: the module's report function. Calls it with a table of the device keys
// and the event, and prints what it answered.
bool callReport(lua_State* L, analytics::Event& event) {
    const int handler = lua_gettop(L);
    qvlb::detail::pushSharedFunction(L, qvlb::detail::traceback);
    lua_insert(L, handler);

    lua_createtable(L, 0, 2);
    const engine::DeviceInfo& device = engine::DeviceInfo::instance();
    device.pushToLua("display.size").push(L);
    lua_setfield(L, -2, "size");
    device.pushToLua("platform.type").push(L);
    lua_setfield(L, -2, "platform");
    // Not owned: the event stays the program's.
    qvlb::pushObject(L, &event, &qvlb::classRecord<analytics::Event>, false, false);

    bool ok;
    {
        engine::lua::ScriptEntry entry;
        ok = lua_pcall(L, 2, 1, handler) == 0;
    }
    if (ok)
        std::printf("device keys given to the script: %s\n", lua_tostring(L, -1));
    else
        std::printf("report failed: %s\n", lua_tostring(L, -1));
    lua_settop(L, handler - 1);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Line by line, so the lines keep their order among the log's lines on stderr.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    platform::LaunchOptions options;
    if (!app::parseCommandLine(argc, argv, "lua_smoke", options)) return options.help ? 0 : 2;
    if (!app::checkBundleDirectory("lua_smoke")) return 1;
    app::mountDatabases(options, app::locale(options));
    if (std::string problem; !app::loadManifest(scriptDigests(), nullptr, &problem)) {
        std::fprintf(stderr, "lua_smoke: %s\n", problem.c_str());
        return 1;
    }
    analytics::setOps(analytics::getDefaultOps());

    if (!app::startScripts()) {
        std::printf("the script state did not start\n");
        return 1;
    }
    engine::lua::LuaState& state = engine::lua::LuaState::instance();
    lua_State* L = state.state;
    std::printf("script state: initialized, %zu bytes in use\n", engine::lua::LuaState::getMemoryInUse());

    const int top = lua_gettop(L);
    qvlb::detail::pushSharedFunction(L, qvlb::detail::traceback);
    lua_getglobal(L, "require");
    lua_pushliteral(L, "smoke.device_report");
    bool ok;
    {
        // Every entry into scripts runs under the state's deadline.
        engine::lua::ScriptEntry entry;
        ok = lua_pcall(L, 1, 1, top + 1) == 0;
    }
    if (!ok) {
        std::printf("require failed: %s\n", lua_tostring(L, -1));
    } else {
        std::printf("module smoke.device_report loaded\n");
        lua_getfield(L, -1, "report");
        analytics::Event event("lua_smoke");
        ok = lua_isfunction(L, -1) && callReport(L, event);
    }
    lua_settop(L, top);
    state.collectGarbage();
    state.shutdown();
    std::printf("script state: shut down\n");
    return ok ? 0 : 1;
}
