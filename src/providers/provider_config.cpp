/*
 * Reads and writes provider configurations as JSON, driven by one table that gives each kind its
 * names and its required fields. Reading accepts an object with "type" at any position, or an
 * array holding the variant name and then the field values. Both forms find the variant first and
 * fill only its fields, leaving the others empty. Writing yields the object form alone, with
 * fields in table order, so reading and rewriting a text makes it canonical.
 */
#include "providers/provider_config.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <vector>

namespace velmora::providers {

namespace {

enum class Field { ApiKey, BaseUrl, Model };

// name is the spelling used in the JSON, type the one provider_type returns. The order of fields
// matters: the array form is read in that order and the writer emits it.
struct Variant {
    ProviderKind kind;
    std::string_view name;
    std::string_view type;
    std::vector<Field> fields;
};

// Rows must stand in the order of the ProviderKind values, because variant_of uses the value as an
// index. A row out of place would give a kind the names and fields of another.
const std::array<Variant, 7>& variants() {
    static const std::array<Variant, 7> table = {{
        {ProviderKind::Ollama, "Ollama", "ollama", {Field::BaseUrl, Field::Model}},
        {ProviderKind::OpenAI, "OpenAI", "openai", {Field::ApiKey, Field::Model}},
        {ProviderKind::Anthropic, "Anthropic", "anthropic", {Field::ApiKey, Field::Model}},
        {ProviderKind::GoogleGemini, "GoogleGemini", "google_gemini", {Field::ApiKey, Field::Model}},
        {ProviderKind::OpenRouter, "OpenRouter", "openrouter", {Field::ApiKey, Field::Model}},
        {ProviderKind::OpenAICompatible,
         "OpenAICompatible",
         "openai_compatible",
         {Field::ApiKey, Field::BaseUrl, Field::Model}},
        {ProviderKind::Cloud, "Cloud", "cloud", {Field::Model}},
    }};
    return table;
}

const Variant& variant_of(ProviderKind kind) {
    return variants()[static_cast<std::size_t>(kind)];
}

std::string_view field_name(Field field) {
    switch (field) {
    case Field::ApiKey:
        return "api_key";
    case Field::BaseUrl:
        return "base_url";
    case Field::Model:
        return "model";
    }
    return "";
}

std::string& field_of(ProviderConfig& config, Field field) {
    switch (field) {
    case Field::ApiKey:
        return config.api_key;
    case Field::BaseUrl:
        return config.base_url;
    default:
        return config.model;
    }
}

const std::string& field_of(const ProviderConfig& config, Field field) {
    // The cast lets both overloads share one mapping; the result is returned as const, so nothing
    // is written through it.
    return field_of(const_cast<ProviderConfig&>(config), field);
}

std::string expected_variants() {
    std::string list;
    for (auto& v : variants())
        list += fmt::format("{}`{}`", list.empty() ? "" : ", ", v.name);
    return list;
}

// at is where the name began, since the reader has moved past it by the time the lookup fails. The
// returned pointer refers to the static table and stays valid.
Result<const Variant*> find_variant(json::Reader& r, std::size_t at, std::string_view name) {
    for (auto& v : variants())
        if (v.name == name)
            return &v;
    return std::unexpected(
        r.error_at(at, fmt::format("unknown variant `{}`, expected one of {}", name, expected_variants())));
}

// One member seen while reading the object: its text, or why it is not one.
struct Member {
    // Repeats are counted rather than refused at once, because they matter only if the chosen
    // variant uses the field.
    int count = 0;
    std::optional<std::string> text;
    std::string found; // description of a value that is not a string
};

// Reads the form without keys, where position decides the meaning: ["OpenAI","k","m"] gives
// api_key "k" and model "m".
Result<ProviderConfig> read_array_form(json::Reader& r) {
    TRY(r.begin_array("internally tagged enum ProviderConfig"));
    if (!TRY(r.has_next_element()))
        return std::unexpected(r.error_here("invalid length 0, expected tuple variant of ProviderConfig"));
    auto at = r.position();
    auto name = TRY(json::read_text(r));
    const Variant* variant = TRY(find_variant(r, at, name));
    ProviderConfig config{variant->kind, {}, {}, {}};
    std::size_t index = 0;
    for (auto field : variant->fields) {
        // The reported length includes the name: ["OpenAI","k"] stops with index 1 and reports
        // length 2.
        if (!TRY(r.has_next_element()))
            return std::unexpected(r.error_here(fmt::format("invalid length {}, expected variant {} with {} fields",
                                                            index + 1, variant->name, variant->fields.size())));
        field_of(config, field) = TRY(json::read_text(r));
        ++index;
    }
    // A surplus element is an error here, while the object form ignores surplus keys.
    if (TRY(r.has_next_element()))
        return std::unexpected(r.error_here("trailing characters"));
    TRY(r.finish());
    return config;
}

} // namespace

std::string_view variant_name(ProviderKind kind) {
    return variant_of(kind).name;
}

std::string_view provider_type(ProviderKind kind) {
    return variant_of(kind).type;
}

Result<ProviderConfig> read_provider_config(std::string_view text) {
    json::Reader r(text);
    // The first character selects the form; anything but '[' must be an object.
    if (r.peek() == '[')
        return read_array_form(r);

    TRY(r.begin_object("internally tagged enum ProviderConfig"));
    std::optional<std::string> type;
    std::size_t type_at = 0;
    // Every other key is collected while "type" is sought, since it may stand anywhere.
    std::map<std::string, Member, std::less<>> members;
    while (auto key = TRY(r.next_key())) {
        r.skip_ws();
        if (*key == "type") {
            // A second "type" fails at once, unlike other repeated keys, since it would leave the
            // variant undecided.
            if (type)
                return std::unexpected(r.error_here("duplicate field `type`"));
            type_at = r.position();
            if (r.peek() != '"')
                return std::unexpected(
                    r.error_here(fmt::format("invalid type: {}, expected variant identifier", r.describe_next())));
            type = TRY(r.read_string());
            continue;
        }
        auto& member = members[*key];
        ++member.count;
        if (r.peek() == '"') {
            member.text = TRY(r.read_string());
        } else {
            // The description must be taken before skip_value moves past the value.
            member.found = r.describe_next();
            TRY(r.skip_value());
        }
    }
    // Faults found after the object was read point at its closing brace.
    auto end = r.position() - 1;
    TRY(r.finish());
    if (!type)
        return std::unexpected(r.error_at(end, "missing field `type`"));
    const Variant* variant = TRY(find_variant(r, type_at, *type));

    ProviderConfig config{variant->kind, {}, {}, {}};
    // Only the variant's own fields are examined. A Cloud object with "api_key": 5 is accepted and
    // the key dropped, even if it appears twice.
    for (auto field : variant->fields) {
        auto name = field_name(field);
        auto it = members.find(name);
        if (it == members.end())
            return std::unexpected(r.error_at(end, fmt::format("missing field `{}`", name)));
        // Tested before the text, because after "x" and then 5 the member still holds "x" and
        // would look valid.
        if (it->second.count > 1)
            return std::unexpected(r.error_at(end, fmt::format("duplicate field `{}`", name)));
        if (!it->second.text)
            return std::unexpected(
                r.error_at(end, fmt::format("invalid type: {}, expected a string", it->second.found)));
        field_of(config, field) = *it->second.text;
    }
    return config;
}

std::string write_provider_config(const ProviderConfig& config) {
    auto& variant = variant_of(config.kind);
    std::string out = "{\"type\":";
    json::write_string(out, variant.name);
    // Empty values are written too, because the reader demands every field of the variant. A Cloud
    // configuration with model "m" becomes {"type":"Cloud","model":"m"}.
    for (auto field : variant.fields) {
        out += ',';
        json::write_string(out, field_name(field));
        out += ':';
        json::write_string(out, field_of(config, field));
    }
    out += '}';
    return out;
}

} // namespace velmora::providers
