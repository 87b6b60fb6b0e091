#pragma once
// The player's two sound switches, kept in a store that survives restarts. The
// process has one options object, made around the first store installed; a change
// is written and saved at once, and writing the value already stored does nothing.

#include <memory>

#include "engine/storage/storage_backend.h"

namespace kt {

class GameOptions {
public:
    // The first call makes the options object around `store`; later calls destroy the
    // store they are given and keep the first.
    static void install(std::unique_ptr<engine::storage::StorageBackend> store);
    // Null before `install`.
    static GameOptions* instance();

    bool isSoundOn();
    void setSoundOn(bool on);
    bool isMusicOn();
    void setMusicOn(bool on);

private:
    explicit GameOptions(std::unique_ptr<engine::storage::StorageBackend> store) : m_store(std::move(store)) {}
    bool read(const char* key);
    void write(const char* key, bool on);

    std::unique_ptr<engine::storage::StorageBackend> m_store;
};

}  // namespace kt
