#pragma once
// The text tests' world: the test database mounted (styles "body", "title", "broken",
// "missing" and test-only ones, DejaVu Sans under the "font" scheme), a writeable
// scheme "scratch" over a temporary directory for fonts a test writes itself, and a
// scheme "counted" whose files count how often they are read.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/foundation/uri.h"
#include "engine/text/text_style.h"

namespace engine::testing {

class TextFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces "scratch://font.ttf", the font of the style "scratch".
    void writeScratchFont(const std::string& bytes);
    // The shared data of a style through the manager, as the text-texture loader asks.
    static std::shared_ptr<TextStyleSharedData> loadStyle(const std::string& name);
    static URI styleUri(const std::string& name) { return URI("builtin", "text_style_sd/" + name); }
    // Whole reads of "counted://" files so far.
    static int countedReads();

    std::string m_scratchDir;
};

// DejaVu Sans as the system installs it.
const std::string& dejaVuSansBytes();

}  // namespace engine::testing
