#pragma once
// The sharing add-ons: the social network and the short-message sheet. Made by the
// factory with their application identifiers and keys. Each tells its observers
// (not owned; an observer removes itself before it goes) before one of its dialogs
// opens and after it has closed, so that the game can hold still meanwhile. The
// defaults answer as a platform without the service: nothing is shown and nobody
// is told.

#include <optional>
#include <string>

#include "framework/application_controller_addon.h"
#include "framework/delegate_set.h"

namespace fw::social {

class SocialAddon;
class TweetAddon;

class SocialAddonObserver {
public:
    virtual ~SocialAddonObserver() = default;
    virtual void socialAddonWillShowDialog(SocialAddon& addon) {}
    virtual void socialAddonDidDismissDialog(SocialAddon& addon) {}
};

class SocialAddon : public ApplicationControllerAddon {
public:
    void addObserver(SocialAddonObserver* observer) { m_observers.addDelegate(observer); }
    void removeObserver(SocialAddonObserver* observer) { m_observers.removeDelegate(observer); }

    // The network's feed-story dialog with these fields; a missing caption is none.
    virtual void publishFeedStory(const std::string& name, const std::string& link,
                                  const std::optional<std::string>& caption, const std::string& description,
                                  const std::string& pictureUrl) {}

protected:
    DelegateSet<SocialAddonObserver>& observers() { return m_observers; }

private:
    DelegateSet<SocialAddonObserver> m_observers;
};

class TweetAddonObserver {
public:
    virtual ~TweetAddonObserver() = default;
    virtual void tweetAddonWillShowDialog(TweetAddon& addon) {}
    virtual void tweetAddonDidDismissDialog(TweetAddon& addon) {}
};

class TweetAddon : public ApplicationControllerAddon {
public:
    void addObserver(TweetAddonObserver* observer) { m_observers.addDelegate(observer); }
    void removeObserver(TweetAddonObserver* observer) { m_observers.removeDelegate(observer); }

    // The message sheet with `text` filled in; none: an empty sheet.
    virtual void publishTweet(const std::optional<std::string>& text) {}

protected:
    DelegateSet<TweetAddonObserver>& observers() { return m_observers; }

private:
    DelegateSet<TweetAddonObserver> m_observers;
};

}  // namespace fw::social
