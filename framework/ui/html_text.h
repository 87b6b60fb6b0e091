#pragma once
// The plain text of a small piece of HTML, for places that show or pass on a
// message written as HTML without an HTML engine: tags are dropped, "<br>" and
// "</p>" become line breaks, and the entities &amp; &lt; &gt; &quot; and &#NN;
// (decimal) are decoded; other entities stay as written, and a numeric one that
// names no character becomes U+FFFD. A "<" that no ">" closes is kept as text.

#include <string>
#include <string_view>

namespace fw {

std::string plainTextOfHtml(std::string_view html);

}  // namespace fw
