/*
 * Plays a social network's graph API in memory: answer() takes a method, a path and parameters and
 * gives a status and a JSON body, with no networking of its own. A request meets the public photo
 * first, then the token check, then the profile, friends, batch and story paths, and what is left
 * gets 404. The constructor puts in a default profile and one friend; the setters swap these, or
 * whole answers, between requests. One mutex guards this state and the recorded stories, batches
 * and paths, which the getters return as copies.
 */
#include "tests/support/social_graph_service.h"

#include <sstream>

namespace thornvex_test {
namespace {

std::string find(const SocialGraphService::Params& params, const std::string& name) {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return {};
}

std::string text(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

SocialGraphService::Answer json(const Json::Value& value, int status = 200) { return {status, text(value)}; }

}  // namespace

SocialGraphService::SocialGraphService() {
    m_me["id"] = "1000001";
    m_me["name"] = "Sam Player";
    m_me["first_name"] = "Sam";
    m_me["last_name"] = "Player";
    m_me["picture"]["data"]["url"] = "https://photos.example.invalid/1000001.jpg";
    Json::Value pal;
    pal["id"] = "1000002";
    pal["name"] = "Alex Friend";
    m_friends["data"].append(pal);
}

SocialGraphService::Answer SocialGraphService::answer(const std::string& method, const std::string& path,
                                                      const Params& params) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded ahead of the checks, so paths() also lists requests that end in 401 or 404. An
    // entry reads like "GET me/friends".
    m_paths.push_back(method + " " + path);
    const std::string suffix = "/picture";
    // This stands ahead of the token check because the photo is public. The strict size comparison
    // leaves a bare "/picture", which has no id, to the later branches. "1000002/picture" gives
    // the prefix followed by "1000002.jpg".
    if (method == "GET" && path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 && find(params, "redirect") == "false") {
        if (m_publicPhotoAnswer) return *m_publicPhotoAnswer;
        Json::Value body;
        body["data"]["url"] = m_photoPrefix + path.substr(0, path.size() - suffix.size()) + ".jpg";
        return json(body);
    }
    // A missing token and an empty one look the same here, since find() gives an empty string for
    // an absent name.
    if (find(params, "access_token").empty()) {
        Json::Value error;
        error["error"]["message"] = "An access token is required.";
        return json(error, 401);
    }
    if (method == "GET" && path == "me") return json(m_me);
    if (method == "GET" && path == "me/friends") return json(m_friends);
    if (method == "POST" && path.empty()) {
        const std::string batch = find(params, "batch");
        // Kept as received, so batches() also holds a batch that the parse below refuses.
        m_batches.push_back(batch);
        // The replacement goes out with status 200 before any parsing, so it answers a malformed
        // batch too.
        if (m_batchAnswer) return {200, *m_batchAnswer};
        Json::Value requests;
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream in(batch);
        if (!Json::parseFromStream(reader, in, &requests, &errors) || !requests.isArray())
            return json(Json::Value(), 400);
        Json::Value answers(Json::arrayValue);
        for (const Json::Value& request : requests) {
            // An entry that is no object, or has no string relative_url, still gets an answer with
            // an empty id, which keeps answers and requests matched by position. isObject() comes
            // first because JsonCpp treats a member lookup on an array or a string as an error.
            const std::string url = request.isObject() && request["relative_url"].isString()
                                        ? request["relative_url"].asString()
                                        : std::string();
            Json::Value entry;
            entry["code"] = 302;
            Json::Value location;
            location["name"] = "Location";
            // The id is what precedes the first slash: "1000002/picture?type=large" gives
            // "1000002.jpg". Without a slash find() returns npos and substr() keeps the whole
            // text.
            location["value"] = m_photoPrefix + url.substr(0, url.find('/')) + ".jpg";
            entry["headers"].append(location);
            answers.append(entry);
        }
        return json(answers);
    }
    if (method == "POST" && path.rfind("me/", 0) == 0) {
        Params story;
        for (const auto& [key, value] : params)
            if (key != "access_token") story.emplace_back(key, value);
        m_stories.push_back(std::move(story));
        Json::Value posted;
        // The size is read after the push, so numbering starts at 1 and the first story is
        // "1000001_1". The part before the underscore is fixed and does not follow setMe().
        posted["id"] = "1000001_" + std::to_string(m_stories.size());
        return json(posted);
    }
    return json(Json::Value(Json::objectValue), 404);
}

void SocialGraphService::setMe(Json::Value me) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_me = std::move(me);
}

void SocialGraphService::setFriends(Json::Value friends) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_friends = std::move(friends);
}

void SocialGraphService::setBatchAnswer(std::optional<std::string> body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_batchAnswer = std::move(body);
}

void SocialGraphService::setPublicPhotoAnswer(std::optional<Answer> answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_publicPhotoAnswer = std::move(answer);
}

void SocialGraphService::setPhotoPrefix(std::string prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_photoPrefix = std::move(prefix);
}

std::vector<SocialGraphService::Params> SocialGraphService::stories() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stories;
}

std::vector<std::string> SocialGraphService::batches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_batches;
}

std::vector<std::string> SocialGraphService::paths() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paths;
}

}  // namespace thornvex_test
