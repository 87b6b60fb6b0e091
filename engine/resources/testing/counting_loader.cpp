/*
 * Stands in for a real loader so that tests can see how the manager calls one: every entry point
 * counts its calls, load and loadFromData keep what they were handed, and the mode picks the
 * outcome. The RecordingResources made here share the loader's journal, so their suspend, resume
 * and destroy lines land in one ordered list. The two hooks let a test run its own code in the
 * middle of a load or a suspend.
 */
#include "engine/resources/testing/counting_loader.h"

ENGINE_CLASS_IMPL(engine::testing::CountingLoader, engine::ResourceLoader)

namespace engine::testing {

CountingLoader::CountingLoader(Mode mode, Journal journal) : mode(mode), journal(std::move(journal)) {}

ResourceLoader::Result CountingLoader::load(Resources& resources, const Lookup& lookup, const URI& requested,
                                            const URI& file, const ResourceOptions& options) {
    ++loads;
    requestedUris.push_back(requested);
    fileUris.push_back(file);
    optionsAtStart = options;
    if (onLoad) onLoad(resources, requested, options);
    optionsAtEnd = options;

    switch (mode) {
        case Mode::HandledEmpty: return {nullptr, true};
        case Mode::Unhandled: return {};
        case Mode::FailOnce:
            // Inserted before declining, so the marker is already in the manager when the
            // unhandled result arrives.
            resources.insertAlive(std::make_shared<NullResource>(&NullLoader::instance(), requested));
            return {};
        default: break;
    }
    auto resource = std::make_shared<RecordingResource>(this, requested, journal);
    resource->file = file;
    resource->options = options;
    if (mode == Mode::InsertAlive) resources.insertAlive(resource);
    if (mode == Mode::Track) resources.track(resource);
    return {resource, true};
}

ResourceLoader::Result CountingLoader::loadFromData(Resources& resources, const Lookup& lookup, const std::string& key,
                                                    const std::any& data, const ResourceOptions& options) {
    ++dataLoads;
    optionsAtStart = options;
    // Only two modes are told apart here; the other four all make a resource that this method
    // enters nowhere.
    if (mode == Mode::Unhandled) return {};
    if (mode == Mode::HandledEmpty) return {nullptr, true};
    auto resource = std::make_shared<RecordingResource>(this, URI(), journal, key);
    resource->onCreated("counting");
    resource->options = options;
    return {resource, true};
}

std::shared_ptr<Resource> CountingLoader::getExisting(Resources&, const Lookup&,
                                                      const std::shared_ptr<Resource>& existing) {
    ++existingCalls;
    return existing;
}

void CountingLoader::suspend(Resources& resources, const Lookup&, const std::shared_ptr<Resource>& resource) {
    ++suspends;
    // For any other kind of resource the cast gives null and only the counter moves.
    if (auto* recording = RecordingResource::fastCast(resource.get())) recording->record("suspend");
    if (onSuspend) onSuspend(resources, *resource);
}

void CountingLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    ++resumes;
    if (auto* recording = RecordingResource::fastCast(resource.get())) recording->record("resume");
}

}  // namespace engine::testing
