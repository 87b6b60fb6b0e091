#pragma once
// The question that asks the player to rate the application in the store. The
// base class decides how often the question may come and what it says; a subclass
// decides when, through shouldShowDialog, which showDialog consults only after its
// own limits pass (so a subclass's side effects happen only then). Without a
// ratings service there are no limits and no question: showDialog consults
// shouldShowDialog and answers NO. Main thread only.

#include <string>

namespace fw {

class RatingsDialog {
public:
    // `applicationId`: the application's store identifier, as text.
    explicit RatingsDialog(std::string applicationId) : m_applicationId(std::move(applicationId)) {}
    virtual ~RatingsDialog() = default;
    RatingsDialog(const RatingsDialog&) = delete;
    RatingsDialog& operator=(const RatingsDialog&) = delete;

    // Whether the question was shown.
    virtual bool showDialog();
    // The subclass's condition; the base never asks.
    virtual bool shouldShowDialog() { return false; }
    // Told after the player answered (YES: agreed to rate).
    virtual void didShowDialog(bool /*accepted*/) {}

    const std::string& applicationId() const { return m_applicationId; }

private:
    std::string m_applicationId;
};

}  // namespace fw
