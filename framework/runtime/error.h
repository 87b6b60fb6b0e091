#pragma once
// What a service answers when an operation fails: the error's domain, its code in
// that domain and a description for people. Callers branch on the domain and the
// code, never on the message; the domains and codes of the platform's services are
// kept as those services define them, so that every caller reads them the same way.

#include <string>
#include <utility>
#include <variant>

namespace fw {

// Transport errors (-1009: no connection, -1013: the service needs a sign-in).
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
// Store errors (2: the player cancelled, 3: an invalid payment, 4: payments not allowed).
inline constexpr const char* kStoreErrorDomain = "SKErrorDomain";
// Game-service errors (6: nobody signed in, 16: not supported).
inline constexpr const char* kGameKitErrorDomain = "GKErrorDomain";

struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    // "<message> (<domain> <code>)", or without the message when it is empty.
    std::string description() const;
    bool operator==(const Error&) const = default;
};

// What an operation that can fail answers: its value, or the Error. A Result made
// from an Error is a failure; reading the value of a failure (or the error of a
// success) is a programming error.
template <class T>
class Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const Error& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

}  // namespace fw
