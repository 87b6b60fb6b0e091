#pragma once
// The game's engine: the one engine object of the process. Before the engine's
// own initialisation it hands itself to the scripts: it requires the module
// "engine" and calls the global table "engine"'s "bindEngine" with itself and the
// product word, so that the script table the module attaches is the one that
// receives "initialize". With no such module or function the engine stays
// unbound and initialises all the same.

#include "engine/scene/engine.h"

namespace kt {

class KirvoltEngine : public engine::Engine {
    ENGINE_CLASS(KirvoltEngine)
public:
    // The product word "bindEngine" receives.
    static constexpr const char* kProduct = "plenor";

    // Made on first use, destroyed at exit.
    static KirvoltEngine& get();
#if ENGINE_TESTING
    // Destroys the engine, so that the next get() makes a fresh one. Also run after
    // every test.
    static void resetForTesting();
#endif

    KirvoltEngine() = default;
    ~KirvoltEngine() override = default;

    void initialize() override;
};

}  // namespace kt
