#include "engine/text/tests/text_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/resources/resources.h"
#include "engine/text/testing/standalone_style.h"

namespace engine::testing {

namespace {

int s_countedReads = 0;

// Serves DejaVu Sans as "counted://DejaVuSans.ttf" and counts its whole reads.
class CountingFile final : public File {
public:
    explicit CountingFile(const URI& uri) : m_uri(uri) {}
    const URI& getURI() const override { return m_uri; }
    void getData(std::vector<uint8_t>& out) override {
        ++s_countedReads;
        out.assign(dejaVuSansBytes().begin(), dejaVuSansBytes().end());
    }
    void getData(std::string& out) override {
        ++s_countedReads;
        out = dejaVuSansBytes();
    }
    size_t read(size_t offset, void* buffer, size_t length) override {
        const std::string& bytes = dejaVuSansBytes();
        if (offset >= bytes.size()) return 0;
        length = std::min(length, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, length);
        return length;
    }
    uint32_t getSize() override { return uint32_t(dejaVuSansBytes().size()); }

private:
    URI m_uri;
};

class CountingDb final : public DedaroDb {
public:
    std::string getName() const override { return "counted"; }
    std::shared_ptr<File> getFile(const URI& uri, const std::string&, Dedaro::Language) override {
        if (uri.scheme != "counted" || uri.path != "DejaVuSans.ttf") return nullptr;
        return std::make_shared<CountingFile>(uri);
    }
    void findFiles(DedaroFileMap&, const std::string&, const std::string&, const Regex&, const std::string&,
                   Dedaro::Language) override {}
};

}  // namespace

const std::string& dejaVuSansBytes() {
    static const std::string s_bytes = readFileBytes(ENGINE_DEJAVU_SANS);
    return s_bytes;
}

void TextFixture::SetUp() {
    ASSERT_FALSE(dejaVuSansBytes().empty()) << ENGINE_DEJAVU_SANS;
    char pattern[] = "/tmp/text_scratch_XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    m_scratchDir = pattern;

    Dedaro& dedaro = Dedaro::get();
    dedaro.initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates,
                      std::make_shared<TypeResolver>(std::vector<std::string>{"default"}));
    auto db = DirectoryDedaroDb::create(std::string(ENGINE_TEXT_FIXTURE_DIR) + "/text.dedarodb");
    ASSERT_TRUE(db);
    ASSERT_TRUE(dedaro.mount(db));
    ASSERT_TRUE(dedaro.mount(std::make_shared<CountingDb>()));

    Files::Manifest manifest;
    manifest.addScheme({"font", std::nullopt, "r", false, {}});
    manifest.addScheme({"counted", std::nullopt, "r", false, {}});
    manifest.addScheme({"scratch", m_scratchDir, "rw", false, {}});
    Files::instance().applyManifest(manifest);
    s_countedReads = 0;
}

void TextFixture::TearDown() {
    std::error_code ec;
    std::filesystem::remove_all(m_scratchDir, ec);
}

void TextFixture::writeScratchFont(const std::string& bytes) {
    std::ofstream out(m_scratchDir + "/font.ttf", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::shared_ptr<TextStyleSharedData> TextFixture::loadStyle(const std::string& name) {
    return TextStyleSharedData::fastCastShared(
        Resources::get().load(styleUri(name), &TextStyleSharedDataLoader::instance()));
}

int TextFixture::countedReads() {
    return s_countedReads;
}

}  // namespace engine::testing
