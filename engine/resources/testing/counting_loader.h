#pragma once
// Test support: a loader that counts every call the manager makes on it, records
// what it was handed, and makes RecordingResources in one of a few fixed ways.

#include <functional>
#include <vector>

#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_resource.h"

namespace engine::testing {

class CountingLoader : public ResourceLoader {
    ENGINE_CLASS(CountingLoader)
public:
    enum class Mode {
        InsertAlive,   // makes a resource, enters it under its URI, handled
        Track,         // makes a resource, tracks it, handled
        Plain,         // makes a resource and enters it nowhere, handled
        HandledEmpty,  // handled with no resource
        Unhandled,     // declines
        FailOnce,      // enters a NullResource under the URI and declines
    };

    explicit CountingLoader(Mode mode = Mode::InsertAlive, Journal journal = {});

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    Result loadFromData(Resources& resources, const Lookup& lookup, const std::string& key, const std::any& data,
                        const ResourceOptions& options) override;
    std::shared_ptr<Resource> getExisting(Resources& resources, const Lookup& lookup,
                                          const std::shared_ptr<Resource>& existing) override;
    // Journal "suspend <name>" / "resume <name>" for RecordingResources.
    void suspend(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
    void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;

    Mode mode;
    Journal journal;
    // When set, run inside load before the resource is made (nested loads and the like),
    // and inside suspend after it is journalled.
    std::function<void(Resources&, const URI& requested, const ResourceOptions& options)> onLoad;
    std::function<void(Resources&, Resource&)> onSuspend;

    int loads = 0;
    int dataLoads = 0;
    int existingCalls = 0;
    int suspends = 0;
    int resumes = 0;
    std::vector<URI> requestedUris;
    std::vector<URI> fileUris;
    // Copied at the start of each load, and again at its end (to see whether a nested
    // load changed them).
    ResourceOptions optionsAtStart;
    ResourceOptions optionsAtEnd;
};

}  // namespace engine::testing
