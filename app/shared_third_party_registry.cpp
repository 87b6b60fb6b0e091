/*
 * Keeps one process-wide set of service settings, read from a bundle file, and turns missing
 * values into empty strings. initializeWithManifestName reads the text and puts the instance into
 * sharedHolder; the static queries forward to that instance, and its own methods to the
 * ThirdPartyRegistry it owns. A refused file still creates an instance, built from empty text, so
 * callers see the same empty answers and only the log tells why.
 */
#include "app/shared_third_party_registry.h"

#include "engine/files/whole_file.h"
#include "engine/foundation/strings.h"
#include "engine/foundation/test_hooks.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace engine {
namespace {

// A static inside a function is built on first use, so code that runs during static
// initialisation, such as the reset hook's registration, never meets an unbuilt holder.
std::unique_ptr<SharedThirdPartyRegistry>& sharedHolder() {
    static std::unique_ptr<SharedThirdPartyRegistry> holder;
    return holder;
}

#if ENGINE_TESTING
// The constant exists so that its initialiser registers the hook at load. Emptying the holder lets
// the next test initialise the settings anew.
const bool s_resetHook = [] {
    testing::addResetHook("SharedThirdPartyRegistry", [] { sharedHolder().reset(); });
    return true;
}();
#endif

// The whole file, or nothing with a line saying why.
std::string readBundleFile(const std::string& path) {
    // Logs the reason and answers the empty text that each refusal returns.
    auto refuse = [](const std::string& what) {
        platform::systemLog(("SharedThirdPartyRegistry: " + what + "; no service settings").c_str());
        return std::string();
    };
    std::string text, error;
    if (!readWholeFile(path, kMaxBundleFileBytes, text, error)) return refuse(error);
    // Reading an empty file succeeds, so it needs its own test to get a log line.
    if (text.empty()) return refuse(path + ": is empty");
    // The settings are text; bytes that are not UTF-8 make none.
    if (!isValidUtf8(text)) return refuse(path + ": is not UTF-8 text");
    return text;
}

}  // namespace

// A refused file fills the holder too, so a later call does not try again, even with another name.
void SharedThirdPartyRegistry::initializeWithManifestName(const std::string& fileName, const std::string& platform) {
    auto& holder = sharedHolder();
    if (holder) return;
    holder = std::make_unique<SharedThirdPartyRegistry>(readBundleFile(platform::bundleDirectory() + "/" + fileName),
                                                        platform);
}

// The holder keeps ownership; callers must not delete the pointer.
SharedThirdPartyRegistry* SharedThirdPartyRegistry::sharedInstance() { return sharedHolder().get(); }

std::string SharedThirdPartyRegistry::sharedQuery(std::string_view key) {
    const SharedThirdPartyRegistry* shared = sharedInstance();
    return shared ? shared->query(key) : std::string();
}

std::string SharedThirdPartyRegistry::sharedQuery(std::string_view key, std::string_view parameter) {
    const SharedThirdPartyRegistry* shared = sharedInstance();
    return shared ? shared->query(key, parameter) : std::string();
}

std::string SharedThirdPartyRegistry::sharedQuery(std::string_view key, std::string_view entryName,
                                                  std::string_view parameter) {
    const SharedThirdPartyRegistry* shared = sharedInstance();
    return shared ? shared->query(key, entryName, parameter) : std::string();
}

// An absent list can mean that the settings have none or that no instance exists yet.
std::optional<std::vector<std::string>> SharedThirdPartyRegistry::sharedQueryAll(std::string_view key,
                                                                                 std::string_view entryName) {
    const SharedThirdPartyRegistry* shared = sharedInstance();
    return shared ? shared->queryAll(key, entryName) : std::nullopt;
}

SharedThirdPartyRegistry::SharedThirdPartyRegistry(const std::string& json, const std::string& platform)
    : m_registry(std::make_unique<ThirdPartyRegistry>(json, platform)) {}

SharedThirdPartyRegistry::~SharedThirdPartyRegistry() = default;

// value_or merges a missing value with one that is present but empty; registry() gives access to
// the answers that keep them apart.
std::string SharedThirdPartyRegistry::query(std::string_view key) const {
    return m_registry->query(key).value_or(std::string());
}

std::string SharedThirdPartyRegistry::query(std::string_view key, std::string_view parameter) const {
    return m_registry->query(key, parameter).value_or(std::string());
}

std::string SharedThirdPartyRegistry::query(std::string_view key, std::string_view entryName,
                                            std::string_view parameter) const {
    return m_registry->query(key, entryName, parameter).value_or(std::string());
}

std::optional<std::vector<std::string>> SharedThirdPartyRegistry::queryAll(std::string_view key,
                                                                           std::string_view entryName) const {
    return m_registry->queryAll(key, entryName);
}

}  // namespace engine
