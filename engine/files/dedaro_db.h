#pragma once
// Asset databases. A database is a directory holding asset files and "manifest.db",
// one DedaroDb message naming the schemes it serves, their assets (a path, a file,
// and optionally a variant type and a language) and the localized strings and text
// styles per language.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/files/dedaro.h"
#include "engine/foundation/class_info.h"

namespace engine::serialization::protobuf::dedaro {
class DedaroDb;
}

namespace engine {

class Regex;

// The abstract database with its localized-string and text-style index.
class DedaroDb : public class_base, public std::enable_shared_from_this<DedaroDb> {
    ENGINE_CLASS(DedaroDb)

public:
    DedaroDb();
    ~DedaroDb() override;
    DedaroDb(const DedaroDb&) = delete;
    DedaroDb& operator=(const DedaroDb&) = delete;

    virtual std::string getName() const = 0;
    virtual std::shared_ptr<File> getFile(const URI& uri, const std::string& type, Dedaro::Language language) = 0;
    // Adds the scheme's assets whose whole path matches and that are not in `map` yet.
    virtual void findFiles(DedaroFileMap& map, const std::string& scheme, const std::string& expressionText,
                           const Regex& expression, const std::string& type, Dedaro::Language language) = 0;
    virtual std::optional<CodePoints> getLocalizedString(std::string_view key, Dedaro::Language language) const;
    virtual DedaroTextStyle getTextStyle(std::string_view name, Dedaro::Language language) const;
    virtual bool mount(Dedaro& registry);
    virtual void unmount();

    // Indexes the strings and styles of `source`, which must outlive this object.
    void initializeStrings(const serialization::protobuf::dedaro::DedaroDb& source);

private:
    struct StringsIndex;
    std::unique_ptr<StringsIndex> m_strings;
};

// A database directory on the local file system. Mounting keys every reachable
// (scheme, variant type, language, path) by a 32-bit hash in a sparse table.
class DirectoryDedaroDb final : public DedaroDb {
    ENGINE_CLASS(DirectoryDedaroDb)

    struct Private {};

public:
    // Opens a database directory; a relative path is taken under the bundle directory.
    // Empty when the directory or its "manifest.db" is missing or does not parse.
    static std::shared_ptr<DirectoryDedaroDb> create(const std::string& path);

    // MurmurHash3 chained over the four texts, each seeded with the previous hash.
    static uint32_t makeKey(std::string_view scheme, std::string_view type, std::string_view language,
                            std::string_view path);

    DirectoryDedaroDb(Private, std::string directory);
    ~DirectoryDedaroDb() override;

    std::string getName() const override { return m_name; }
    std::shared_ptr<File> getFile(const URI& uri, const std::string& type, Dedaro::Language language) override;
    void findFiles(DedaroFileMap& map, const std::string& scheme, const std::string& expressionText,
                   const Regex& expression, const std::string& type, Dedaro::Language language) override;
    bool mount(Dedaro& registry) override;

    const std::string& getDirectory() const { return m_directory; }
    const serialization::protobuf::dedaro::DedaroDb& getMessage() const;
    // Number of keys made by mount.
    size_t getKeyCount() const;

private:
    struct KeyTable;

    std::string m_directory;
    // The directory with its symlinks resolved: its asset files serve no bytes from
    // outside it (checked when they are opened).
    std::string m_resolvedDirectory;
    std::string m_name;
    std::unique_ptr<serialization::protobuf::dedaro::DedaroDb> m_message;
    std::unique_ptr<KeyTable> m_keys;
    bool m_mountable = true;
};

// Kept for the class tree; nothing in the engine makes one.
class SimpleDynamicDirectoryDedaroDb : public DedaroDb {
    ENGINE_CLASS(SimpleDynamicDirectoryDedaroDb)
};

}  // namespace engine
