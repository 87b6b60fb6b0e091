/*
 * Turns an ordered list of type names into lookups on an asset database, walking it from the back
 * so that the last name wins.
 */
#include "engine/files/dedaro_resolver.h"

#include "engine/files/dedaro_db.h"
#include "engine/files/file.h"

ENGINE_CLASS_IMPL(engine::DedaroResolver, engine::class_base)
ENGINE_CLASS_IMPL(engine::TypeResolver, engine::DedaroResolver)

namespace engine {

TypeResolver::TypeResolver(std::vector<std::string> types) : m_types(std::move(types)) {}

std::shared_ptr<File> TypeResolver::resolve(DedaroDb& db, const URI& uri, Dedaro::Language language) {
    for (auto it = m_types.rbegin(); it != m_types.rend(); ++it) {
        if (auto file = db.getFile(uri, *it, language)) return file;
    }
    return nullptr;
}

void TypeResolver::visit(DedaroDb& db, DedaroFileMap& map, const std::string& scheme, const std::string& expressionText,
                         const Regex& expression, Dedaro::Language language) {
    // Unlike resolve, this goes through every type. findFiles skips assets already in the map, so
    // with {"iphone", "retina"} the retina entry stays and iphone fills the gaps.
    for (auto it = m_types.rbegin(); it != m_types.rend(); ++it) {
        db.findFiles(map, scheme, expressionText, expression, *it, language);
    }
}

bool TypeResolver::accepts(std::string_view type) const {
    for (const auto& t : m_types) {
        if (t == type) return true;
    }
    return false;
}

}  // namespace engine
