#pragma once
// Test support: a resource that writes what happens to it into a shared journal,
// so tests can check the order of suspend, resume and destruction across many
// resources.

#include <memory>
#include <string>
#include <vector>

#include "engine/resources/resource.h"

namespace engine::testing {

// Shared, so that resources destroyed after the test body still have somewhere to write.
using Journal = std::shared_ptr<std::vector<std::string>>;

inline Journal makeJournal() { return std::make_shared<std::vector<std::string>>(); }

class RecordingResource : public Resource {
    ENGINE_CLASS(RecordingResource)
public:
    // `name` defaults to the URI's text.
    RecordingResource(ResourceLoader* loader, const URI& uri, Journal journal = {}, std::string name = {});
    ~RecordingResource() override;

    // `memorySize` when set, otherwise the base answer.
    uint32_t getMemorySize() const override;

    const std::string& getName() const { return m_name; }
    // Appends "<event> <name>" to the journal, when there is one.
    void record(const std::string& event) const;

    Journal journal;
    uint32_t memorySize = 0;
    // What the loader was handed.
    URI file;
    ResourceOptions options;

private:
    std::string m_name;
};

}  // namespace engine::testing
