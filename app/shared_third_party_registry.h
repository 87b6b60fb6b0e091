#pragma once
// The process-wide service settings through which the application and the game
// bridge ask their questions. Start-up creates it once from the bundle's
// "thirdparty.json" after checking the file's digest; when the check fails it is
// never created. It never fails: a missing value is the empty string (an absent
// list for queryAll), whether the settings lack it or do not exist at all.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/third_party_registry.h"

namespace engine {

class SharedThirdPartyRegistry {
public:
    // Reads `fileName` from the bundle directory and creates the shared instance
    // for `platform`; a missing or unreadable file gives empty settings. Only the
    // first call has an effect.
    static void initializeWithManifestName(const std::string& fileName, const std::string& platform);
    // Null before initialisation.
    static SharedThirdPartyRegistry* sharedInstance();
    // The shared instance's answers; before initialisation (or when start-up never
    // initialised it) the same empty answers as for a missing value.
    static std::string sharedQuery(std::string_view key);
    static std::string sharedQuery(std::string_view key, std::string_view parameter);
    static std::string sharedQuery(std::string_view key, std::string_view entryName, std::string_view parameter);
    static std::optional<std::vector<std::string>> sharedQueryAll(std::string_view key, std::string_view entryName);

    SharedThirdPartyRegistry(const std::string& json, const std::string& platform);
    ~SharedThirdPartyRegistry();

    std::string query(std::string_view key) const;
    std::string query(std::string_view key, std::string_view parameter) const;
    std::string query(std::string_view key, std::string_view entryName, std::string_view parameter) const;
    std::optional<std::vector<std::string>> queryAll(std::string_view key, std::string_view entryName) const;

    const ThirdPartyRegistry& registry() const { return *m_registry; }

private:
    std::unique_ptr<ThirdPartyRegistry> m_registry;
};

}  // namespace engine
