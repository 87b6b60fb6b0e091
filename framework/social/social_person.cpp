/*
 * Turns a social profile between network JSON, the in-memory struct and a property-list
 * dictionary. An empty string stands for a missing field throughout, so a profile that is
 * serialized and then deserialized compares equal to the one it came from.
 */
#include "framework/social/social_person.h"

namespace fw::social {
namespace {

using engine::plist::Kind;
using engine::plist::Value;

// JsonCpp's find takes the key as a begin and end pointer, and may only be asked of an object or
// null, so callers check the kind first.
std::string stringField(const Json::Value& object, const char* key) {
    const Json::Value* value = object.find(key, key + std::char_traits<char>::length(key));
    return value && value->isString() ? value->asString() : std::string();
}

std::string photoField(const Json::Value& object) {
    const Json::Value* picture = object.find("picture", "picture" + 7);
    if (!picture) return {};
    if (picture->isString()) return picture->asString();
    if (!picture->isObject()) return {};
    // For {"picture": {"data": {"url": "u"}}} the result is "u"; a missing level gives an empty
    // string.
    const Json::Value* data = picture->find("data", "data" + 4);
    return data && data->isObject() ? stringField(*data, "url") : std::string();
}

}  // namespace

SocialPerson SocialPerson::parse(const Json::Value& answer) {
    SocialPerson person;
    if (!answer.isObject()) return person;
    person.socialId = stringField(answer, "id");
    person.name = stringField(answer, "name");
    person.firstName = stringField(answer, "first_name");
    person.lastName = stringField(answer, "last_name");
    person.photoUrl = photoField(answer);
    return person;
}

Value::Dictionary SocialPerson::serialize() const {
    Value::Dictionary saved;
    // Empty fields leave no key, which deserialize reads back as empty.
    auto put = [&saved](const char* key, const std::string& value) {
        if (!value.empty()) saved[key] = Value::string(value);
    };
    put("id", socialId);
    put("name", name);
    put("first_name", firstName);
    put("last_name", lastName);
    put("picture", photoUrl);
    return saved;
}

SocialPerson SocialPerson::deserialize(const Value::Dictionary& saved) {
    auto get = [&saved](const char* key) {
        const auto found = saved.find(key);
        return found != saved.end() && found->second.is(Kind::String) ? found->second.asString() : std::string();
    };
    // The initializers follow the struct's declaration order; all five are strings, so a swap
    // would still compile.
    return SocialPerson{get("id"), get("name"), get("first_name"), get("last_name"), get("picture")};
}

}  // namespace fw::social
