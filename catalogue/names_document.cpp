/*
 * Turns a tab-separated table of codes and display names into a map, then uses that map to rebuild
 * a relay catalogue's "pops" object keyed by display name instead of code. readNameTable supplies
 * the table that buildNamesDocument filters by. A point of presence is dropped when it has no name
 * or no non-empty relays array. Only four of its members are carried over.
 */
#include "catalogue/names_document.h"

#include "core/json_fields.h"

namespace talverin::catalogue {

Result<NameTable> readNameTable(std::string_view text) {
    NameTable names;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // When no newline remains, the rest is the last line and text becomes empty, which ends
        // the loop. A trailing newline also leaves text empty rather than yielding an extra blank
        // line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto tab = line.find('\t');
        // A line needs a non-empty code and a non-empty name, so "fra\t", "\tX" or a line without
        // a tab refuses the whole table. The reported number is 1-based and also counts skipped
        // comment and blank lines.
        if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) {
            return Error{"名称表第 " + std::to_string(lineNumber) + " 行应为 \"代码<TAB>名称\""};
        }
        // A later line with the same code replaces the earlier name. The name keeps any further
        // tabs after the first.
        names[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
    }
    return names;
}

Result<std::string> buildNamesDocument(std::string_view catalogue, const NameTable& names) {
    auto parsed = parseJson(catalogue);
    if (!parsed) return Error{"服务器目录" + parsed.error().message};
    const JsonValue& root = parsed.value();
    const JsonValue* pops = nullptr;
    if (root.is_object()) {
        // A root that is not an object, or one without an object "pops", yields an empty "pops"
        // object rather than an error.
        if (auto it = root.find("pops"); it != root.end() && it->is_object()) pops = &*it;
    }
    Json entries = Json::object();
    if (pops != nullptr) {
        for (const auto& [code, pop] : pops->items()) {
            const auto name = names.find(code);
            if (name == names.end() || !pop.is_object()) continue;
            const auto relays = pop.find("relays");
            if (relays == pop.end() || !relays->is_array() || relays->empty()) continue;
            Json entry = Json::object();
            for (const char* key : {"desc", "relays", "groups", "has_gameservers"}) {
                if (auto member = pop.find(key); member != pop.end()) entry[key] = Json(*member);
            }
            // Two codes mapped to the same display name collide: the later one in the catalogue's
            // iteration order replaces the earlier entry.
            entries[name->second] = std::move(entry);
        }
    }
    return Json{{"pops", std::move(entries)}}.dump();
}

}  // namespace talverin::catalogue
