#pragma once
// User-visible text. An lstring is a list of nodes over Unicode code points:
// literal runs, numbered placeholders written "%1", "%2", ... in the source text,
// and nested lstrings. Placeholders are filled later (text, a formatted number or
// another lstring) and the whole is flattened to UTF-32 by appendTo when it is
// drawn or handed to the platform. Every way in (UTF-8, single-byte characters, a
// localization key) runs the same placeholder parse.
//
// Copying is deliberately asymmetric: copy construction shares only the immutable
// text nodes and clones the placeholders, so filling the copy leaves the source
// alone; copy assignment shares every node, so a string assigned from another sees
// the other's later fills.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/small_blocks.h"
#include "engine/localization/number_format.h"

namespace engine::localization {

using CodePointBuffer = std::vector<uint32_t>;
// The code points a node keeps. Score and timer texts are made every frame, so the
// nodes, their lists and their code points come from the small-block pool.
using CodePoints = std::vector<uint32_t, SmallBlockAllocator<uint32_t>>;

// Strict UTF-8 to code points: appends to `out` up to the first ill-formed or
// truncated sequence and drops the rest. Answers the number of bytes decoded.
size_t decodeUtf8(std::string_view bytes, CodePointBuffer& out);

class LocaleNode : public class_base {
    ENGINE_CLASS(LocaleNode)
public:
    ~LocaleNode() override = default;
    // A deep copy.
    virtual std::shared_ptr<LocaleNode> clone() const = 0;
    virtual void appendTo(CodePointBuffer& out) const = 0;
};

class TextNode : public LocaleNode {
    ENGINE_CLASS(TextNode)
public:
    TextNode() = default;
    explicit TextNode(CodePoints codePoints) : text(std::move(codePoints)) {}
    explicit TextNode(const CodePointBuffer& codePoints) : text(codePoints.begin(), codePoints.end()) {}
    std::shared_ptr<LocaleNode> clone() const override;
    void appendTo(CodePointBuffer& out) const override;

    CodePoints text;
};

class ArgumentNode : public LocaleNode {
    ENGINE_CLASS(ArgumentNode)
public:
    explicit ArgumentNode(uint32_t argumentIndex) : index(argumentIndex) {}
    std::shared_ptr<LocaleNode> clone() const override;
    // Nothing until the argument is set.
    void appendTo(CodePointBuffer& out) const override;

    uint32_t index;
    std::shared_ptr<LocaleNode> value;
};

// Every node is made here: object and reference count in one pooled block.
template <class Node, class... Args>
std::shared_ptr<Node> makeNode(Args&&... args) {
    return std::allocate_shared<Node>(SmallBlockAllocator<Node>(), std::forward<Args>(args)...);
}

class lstring;

// The flattened text of `text` as UTF-8; code points that are not Unicode scalar
// values become U+FFFD.
std::string toUtf8(const lstring& text);

class lstring : public class_base {
    ENGINE_CLASS(lstring)
public:
    lstring() = default;
    // Decodes the bytes as strict UTF-8, then parses.
    explicit lstring(std::string_view utf8);
    // Shares text nodes, clones every other node.
    lstring(const lstring& other);
    // Shares every node.
    lstring& operator=(const lstring& other) = default;
    lstring(lstring&& other) noexcept = default;
    lstring& operator=(lstring&& other) noexcept = default;
    ~lstring() override = default;

    // Each byte is one code point (0x00-0xFF, Latin-1), without decoding.
    static lstring fromCharacters(std::string_view characters);
    // One text node holding `utf8` as it stands, for text from outside (a store's
    // price): no placeholder is parsed, and each ill-formed byte becomes U+FFFD.
    static lstring literal(std::string_view utf8);
    // The asset database's text for `key`; empty (not invalid) when no mounted
    // database has it.
    static lstring fromKey(const char* key);

    // Fill the first placeholder numbered `index`; a number no placeholder has
    // changes nothing. Setting an argument again replaces its value.
    lstring& arg(uint32_t index, std::string_view utf8);
    // Refused, with a log line, when `nested` would put a string more than
    // kMaxNesting levels below this one (copies, flattening and deletion recurse
    // once per level).
    lstring& arg(uint32_t index, const lstring& nested);
    // Why arg would refuse `nested`, in a script's words; null when it fits.
    static const char* nestingRefusalFor(const lstring& nested);
    lstring& arg(uint32_t index, const NumberArgument& number, const NumberFormatOptions& options = {});

    std::shared_ptr<ArgumentNode> findArgument(uint32_t index) const;
    // Appends the flattened text; never clears `out`.
    void appendTo(CodePointBuffer& out) const;

    bool isInvalid() const { return invalid; }

    using NodeList = std::vector<std::shared_ptr<LocaleNode>, SmallBlockAllocator<std::shared_ptr<LocaleNode>>>;
    NodeList nodes;
    bool invalid = false;

private:
    // Appends the nodes of `text` (every code point of it is used).
    void parse(const uint32_t* text, size_t count);
    // findArgument without a new reference: the arg forms only write through it.
    ArgumentNode* findArgumentNode(uint32_t index) const;
};

class LStringNode : public LocaleNode {
    ENGINE_CLASS(LStringNode)
public:
    explicit LStringNode(const lstring& nested) : string(nested) {}
    std::shared_ptr<LocaleNode> clone() const override;
    void appendTo(CodePointBuffer& out) const override;

    lstring string;
};

}  // namespace engine::localization
