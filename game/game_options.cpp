/*
 * Passes each switch straight through to the installed store under one shared group, keeping no
 * copy in memory. The public accessors only choose the key; read and write do the work.
 */
#include "game/game_options.h"

#include "engine/foundation/test_hooks.h"

namespace kt {

namespace {

constexpr const char* kGroup = "options";

// A function-local static is made on first use, so callers do not depend on the order of static
// initialisation.
std::unique_ptr<GameOptions>& holder() {
    static std::unique_ptr<GameOptions> s_options;
    return s_options;
}

#if ENGINE_TESTING
// In test builds a reset drops the object, so the next install takes its store.
const bool s_resetHookAdded = (engine::testing::addResetHook("kt::GameOptions", [] { holder().reset(); }), true);
#endif

}  // namespace

void GameOptions::install(std::unique_ptr<engine::storage::StorageBackend> store) {
    if (holder() == nullptr) holder().reset(new GameOptions(std::move(store)));
    // Otherwise `store` is destroyed here, on leaving.
}

GameOptions* GameOptions::instance() { return holder().get(); }

bool GameOptions::read(const char* key) { return m_store->getBool(true, key, kGroup); }

void GameOptions::write(const char* key, bool on) {
    if (read(key) == on) return;
    m_store->setBool(on, key, kGroup);
    m_store->save();
}

bool GameOptions::isSoundOn() { return read("sound"); }
void GameOptions::setSoundOn(bool on) { write("sound", on); }
bool GameOptions::isMusicOn() { return read("music"); }
void GameOptions::setMusicOn(bool on) { write("music", on); }

}  // namespace kt
