#pragma once
// Resolvers decide which variant types (screen classes such as "iphone", "retina",
// "widescreen_high") the device takes and in which order it prefers them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/dedaro.h"
#include "engine/foundation/class_info.h"

namespace engine {

class Regex;

class DedaroResolver : public class_base, public std::enable_shared_from_this<DedaroResolver> {
    ENGINE_CLASS(DedaroResolver)

public:
    ~DedaroResolver() override = default;

    // The preferred variant's file of `uri` in `db`, or none.
    virtual std::shared_ptr<File> resolve(DedaroDb& db, const URI& uri, Dedaro::Language language) = 0;
    // Lets `db` add the scheme's matching assets, most preferred type first.
    virtual void visit(DedaroDb& db, DedaroFileMap& map, const std::string& scheme, const std::string& expressionText,
                       const Regex& expression, Dedaro::Language language) = 0;
    virtual bool accepts(std::string_view type) const = 0;
};

// An ordered list of type names; the last is the most preferred.
class TypeResolver final : public DedaroResolver {
    ENGINE_CLASS(TypeResolver)

public:
    explicit TypeResolver(std::vector<std::string> types);

    std::shared_ptr<File> resolve(DedaroDb& db, const URI& uri, Dedaro::Language language) override;
    void visit(DedaroDb& db, DedaroFileMap& map, const std::string& scheme, const std::string& expressionText,
               const Regex& expression, Dedaro::Language language) override;
    bool accepts(std::string_view type) const override;

    const std::vector<std::string>& getTypes() const { return m_types; }

private:
    std::vector<std::string> m_types;
};

}  // namespace engine
