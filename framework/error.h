#pragma once
// What a framework operation that failed answers with: a domain (who defined the
// code), a code within it and a message for people. The domains and codes that
// callers test (a Game Center "not authenticated", a network "bad server
// response") are kept exactly as the services define them; the message is only
// shown or logged.

#include <string>

namespace fw {

struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    bool operator==(const Error&) const = default;
};

}  // namespace fw
