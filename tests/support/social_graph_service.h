#pragma once
// The social network's graph as the simulated client talks to it, served under
// "/graph/" by ThornvexService (Options::social) and so by
// tools/thornvex-dev-service --social:
//   GET  me                     the profile (setMe)
//   GET  me/friends             {"data": [...]} (setFriends)
//   POST me/feed                a story: its fields are recorded (stories()), {"id"}
//   POST me/apprequests         a request: recorded likewise
//   POST me/<ns>:<action>       an open-graph action: recorded, {"id"}
//   POST (empty path) batch=... the batch: each entry {"code": 302, "headers":
//                               [{"name": "Location", "value": photo address}]}
//   GET  <id>/picture?redirect=false...   public: {"data": {"url": photo address}}
// Every path but the public photo needs a non-empty "access_token" (else 401).
// Answers can be replaced to put the client before hostile ones. Thread-safe.

#include <json/json.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace thornvex_test {

class SocialGraphService {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Answer {
        int status = 200;
        std::string body;
    };

    SocialGraphService();

    // `path` below "/graph/"; `params` the query's and the form body's.
    Answer answer(const std::string& method, const std::string& path, const Params& params);

    void setMe(Json::Value me);
    void setFriends(Json::Value friends);
    // The whole batch answer in place of the 302 entries; none: those.
    void setBatchAnswer(std::optional<std::string> body);
    // The public photo's answer in place of the address; none: that.
    void setPublicPhotoAnswer(std::optional<Answer> answer);
    // The address batch and public answers give for `id`: this prefix and "<id>.jpg".
    void setPhotoPrefix(std::string prefix);

    // The fields of each story (feed post and request) received, in order.
    std::vector<Params> stories() const;
    // The "batch" parameter of each batch received.
    std::vector<std::string> batches() const;
    std::vector<std::string> paths() const;

private:
    mutable std::mutex m_mutex;
    Json::Value m_me;
    Json::Value m_friends;
    std::optional<std::string> m_batchAnswer;
    std::optional<Answer> m_publicPhotoAnswer;
    std::string m_photoPrefix = "https://photos.example.invalid/";
    std::vector<Params> m_stories;
    std::vector<std::string> m_batches;
    std::vector<std::string> m_paths;
};

}  // namespace thornvex_test
