#pragma once
// The process-wide file layer. Every engine file is named by a URI whose scheme
// decides where it comes from: a read-only scheme is served by the asset database
// registry, a writeable scheme maps onto a directory. The schemes, their directories,
// the extensions to try and which schemes are verified against script digests come
// from the bundle file "manifest.json".

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/digests.h"
#include "engine/foundation/uri.h"

namespace engine {

class File;

class Files {
public:
    struct SchemeInfo {
        std::string scheme;
        std::optional<std::string> path;
        // "r": served by the asset databases; "rw" or "wr": a writeable directory.
        std::string mode;
        bool verify = false;
        std::vector<std::string> append_extensions;
    };

    struct Scheme {
        std::string name;
        // A writeable scheme's absolute directory with its symlinks resolved, ending
        // in "/"; else empty. Its files never lead out of it.
        std::string path;
        bool writeable = false;
        bool verify = false;
    };

    class Manifest {
    public:
        // Holds the default entry: "engine", read-only, unverified.
        Manifest();

        // Appends one entry per element of "schemes". A text that is not JSON, or any
        // member of the wrong type, rejects the whole text: nothing is appended.
        bool parse(const std::string& text);
        void addScheme(const SchemeInfo& info) { schemes.push_back(info); }

        std::vector<SchemeInfo> schemes;
        // Base directory for relative writeable paths; set only by code.
        std::optional<std::string> root;
    };

    using DigestMap = engine::DigestMap;

    static Files& instance();

    // Reads bundle file `name`, parses it into `manifest` (a temporary default one when
    // null) and applies it. A file that cannot be read or parsed changes nothing.
    // A writeable scheme of the file must lie inside the base directory or the
    // Documents directory once ".", "..", "~" and symlinks are resolved; one that
    // does not is refused with a log line, and the rest of the file applies.
    void loadManifest(const std::string& name, Manifest* manifest = nullptr);
    // Replaces the scheme table with the manifest's schemes. Code that builds its own
    // manifest is trusted with its directories; they are not confined.
    void applyManifest(const Manifest& manifest) { apply(manifest, false); }
    void setDigests(std::unique_ptr<DigestMap> digests);

    // The file a URI names. On a writeable scheme the file need not exist (with
    // `create`); its directories are made by its first write, never by a read.
    std::shared_ptr<File> getFile(const URI& uri, bool create = true);
    // Appends the scheme's files whose whole path matches `expression`, sorted by path.
    void getFiles(std::vector<std::shared_ptr<File>>& out, const std::string& scheme, const std::string& expression);

    const std::map<std::string, Scheme>& getSchemes() const { return m_schemes; }
    const std::string& getBaseDirectory() const { return m_baseDirectory; }
    const DigestMap* getDigests() const { return m_digests.get(); }

    Files();
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

private:
    void apply(const Manifest& manifest, bool confine);
    bool passesHashCheck(const std::shared_ptr<File>& file, const char* operation) const;

    std::string m_baseDirectory;
    std::map<std::string, Scheme> m_schemes;
    std::unique_ptr<DigestMap> m_digests;
};

}  // namespace engine
