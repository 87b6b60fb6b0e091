/*
 * Journals a resource's destruction and whatever events its loader reports, each line ending in
 * the name fixed at construction.
 */
#include "engine/resources/testing/recording_resource.h"

ENGINE_CLASS_IMPL(engine::testing::RecordingResource, engine::Resource)

namespace engine::testing {

RecordingResource::RecordingResource(ResourceLoader* loader, const URI& uri, Journal journal, std::string name)
    : Resource(loader, uri), journal(std::move(journal)), m_name(name.empty() ? uri.toString() : std::move(name)) {}

// The body runs before the members are destroyed, so the journal and name are still usable.
RecordingResource::~RecordingResource() { record("destroy"); }

uint32_t RecordingResource::getMemorySize() const { return memorySize ? memorySize : Resource::getMemorySize(); }

void RecordingResource::record(const std::string& event) const {
    if (journal) journal->push_back(event + " " + m_name);
}

}  // namespace engine::testing
