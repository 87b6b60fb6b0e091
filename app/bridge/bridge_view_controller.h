#pragma once
// What the game bridge controller needs of the game's screen: the frame driver and
// its lock (see GameViewController). A header of its own, so that the screen does
// not take in the store, social and ads headers the controller works with.

namespace app {

class BridgeViewController {
public:
    virtual ~BridgeViewController() = default;
    virtual void stopAnimating() = 0;
    virtual void startAnimating() = 0;
    virtual bool lockAnimationStateWithReturnLockKey(unsigned& key) = 0;
    virtual bool unlockAnimationStateWithLockKey(unsigned key) = 0;
};

}  // namespace app
