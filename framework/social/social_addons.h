#pragma once
// The sharing add-ons: the social network and the short-message sheet. Made by the
// factory with their application identifiers and keys; nothing of them is called
// by the start-up.

#include "framework/application_controller_addon.h"

namespace fw::social {

class SocialAddon : public ApplicationControllerAddon {};
class TweetAddon : public ApplicationControllerAddon {};

}  // namespace fw::social
