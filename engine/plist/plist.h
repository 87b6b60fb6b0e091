#pragma once
// Property-list values and their XML form. The user-data stores keep their files in
// it, and the checksum over a store depends on each number's kind, so every number
// keeps the kind it was made with: integers (signed 64-bit), huge unsigned integers
// (above the signed maximum), reals and booleans stay apart. Dictionaries enumerate
// their keys in ascending byte order, so written files and key listings are
// deterministic. Reading is for untrusted files: anything that is not a well-formed
// XML property list is refused with a message, never half-read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace engine::plist {

enum class Kind { Boolean, Integer, HugeUnsigned, Real, String, Data, Date, Array, Dictionary };

// Seconds since 1970-01-01 UTC; the XML form has whole seconds.
struct Date {
    int64_t seconds = 0;
    bool operator==(const Date&) const = default;
};

class Value {
public:
    using Array = std::vector<Value>;
    // std::less<> so lookups by string_view make no temporary string.
    using Dictionary = std::map<std::string, Value, std::less<>>;
    using Bytes = std::vector<uint8_t>;

    // An empty dictionary.
    Value() : m_value(Dictionary{}) {}
    static Value boolean(bool v) { return Value(std::in_place_index<0>, v); }
    static Value integer(int64_t v) { return Value(std::in_place_index<1>, v); }
    // Values up to the signed maximum are integers; only larger ones keep the huge kind.
    static Value unsignedInteger(uint64_t v);
    static Value real(double v) { return Value(std::in_place_index<3>, v); }
    static Value string(std::string v) { return Value(std::in_place_index<4>, std::move(v)); }
    static Value data(Bytes v) { return Value(std::in_place_index<5>, std::move(v)); }
    static Value date(Date v) { return Value(std::in_place_index<6>, v); }
    static Value array(Array v = {}) { return Value(std::in_place_index<7>, std::move(v)); }
    static Value dictionary(Dictionary v = {}) { return Value(std::in_place_index<8>, std::move(v)); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool is(Kind k) const { return kind() == k; }
    // Booleans, integers, huge unsigned integers and reals.
    bool isNumber() const { return kind() <= Kind::Real; }

    // Each accessor requires its kind.
    bool asBool() const { return std::get<0>(m_value); }
    int64_t asInteger() const { return std::get<1>(m_value); }
    uint64_t asHugeUnsigned() const { return std::get<2>(m_value); }
    double asReal() const { return std::get<3>(m_value); }
    const std::string& asString() const { return std::get<4>(m_value); }
    const Bytes& asData() const { return std::get<5>(m_value); }
    Date asDate() const { return std::get<6>(m_value); }
    const Array& asArray() const { return std::get<7>(m_value); }
    Array& asArray() { return std::get<7>(m_value); }
    const Dictionary& asDictionary() const { return std::get<8>(m_value); }
    Dictionary& asDictionary() { return std::get<8>(m_value); }

    bool operator==(const Value& other) const;

private:
    using Storage = std::variant<bool, int64_t, uint64_t, double, std::string, Bytes, Date, Array, Dictionary>;
    // Made in place: a variant made aside and moved in leaves a moved-from one to
    // destroy, whose visit GCC reads as touching alternatives never made
    // (-Wmaybe-uninitialized at -O2).
    template <size_t I, class V>
    Value(std::in_place_index_t<I> index, V&& v) : m_value(index, std::forward<V>(v)) {}
    Storage m_value;
};

// Reads an XML property list. On failure `out` is unchanged and `error` says what is
// wrong and where (the line, when the XML layer knows it). Binary property lists are
// refused. Strings with invalid UTF-8 are kept with U+FFFD in place of the bad bytes.
// XML has no NUL: a document with a reference to one ("&#0;") is refused, as the XML
// layer would cut the key or string short there.
bool parse(const void* bytes, size_t length, Value& out, std::string& error);

// The XML property list of `root`: declaration, document type line, tab indentation.
// A NUL byte in a key or string is written as U+FFFD, which the reader takes back.
std::string write(const Value& root);
// The same into `out`, replacing its content but keeping its capacity.
void write(const Value& root, std::string& out);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// Standard Base64 (RFC 4648 section 4), no line breaks.
std::string base64Encode(const uint8_t* bytes, size_t length);
// Whitespace is skipped; any other character outside the alphabet, or bad padding,
// fails.
bool base64Decode(std::string_view text, Value::Bytes& out);

}  // namespace engine::plist
