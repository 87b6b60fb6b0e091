#pragma once
// One profile of the social network: the player's own ("me", kept in the social
// add-on's store) or a friend's. Network answers are hostile: parse takes only the
// fields of the expected kind and leaves the others empty.

#include <json/json.h>

#include <string>

#include "engine/plist/plist.h"

namespace fw::social {

struct SocialPerson {
    std::string socialId;
    std::string name;
    std::string firstName;
    std::string lastName;
    std::string photoUrl;

    // "id", "name", "first_name", "last_name" when strings; "picture" a string or
    // {"data": {"url": string}}.
    static SocialPerson parse(const Json::Value& answer);
    // The fields that are set, under the keys above ("picture" a string).
    engine::plist::Value::Dictionary serialize() const;
    // The five keys as they stand; values of another kind are left empty.
    static SocialPerson deserialize(const engine::plist::Value::Dictionary& saved);

    bool operator==(const SocialPerson&) const = default;
};

}  // namespace fw::social
