// An agent is one provider with one role. The role picks the system prompt and the template that wraps
// system prompt, story context and request into one prompt; generation adds the situational rules (the
// book's language, a bridge to the text after the cursor, a new chapter), renders the context and sends
// the prompt with the fixed sampling settings. Replies and errors come back exactly as the provider gave
// them.
#pragma once

#include "assistant/context_builder.hpp"
#include "providers/llm_provider.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::assistant {

// The stored byte of each role; values 7 and 10 are complete roles that no command uses yet.
enum class AgentKind : std::uint8_t {
    Writer = 0,
    ProfileCreator = 1,
    CharacterRoleplay = 2,
    WorldBuilder = 3,
    ContinuityChecker = 4,
    EntityExtractor = 5,
    TimelineGenerator = 6,
    EventSuggester = 7,
    CharacterSuggester = 8,
    TopicSuggester = 9,
    Researcher = 10,
    EditorAssistant = 11,
    LanguageTester = 12,
    StyleAnalyst = 13,
    CoverDesigner = 14,
};

// Every agent request samples with these.
inline constexpr providers::GenerationSettings agent_generation_settings{2000, 0.7f, 0.9f};

// True only for the exact text "non-fiction": any other value, case or spacing means fiction.
bool is_non_fiction(std::string_view project_type);

struct Agent {
    std::shared_ptr<const providers::LLMProvider> provider;
    AgentKind kind = AgentKind::Writer;

    // The role's system prompt for the project type.
    std::string get_system_prompt(std::string_view project_type) const;

    // The role's template filled with the system prompt, the context (dropped by the two-slot templates)
    // and the request, followed by "\n\nResponse:".
    std::string build_prompt(std::string_view system_prompt, std::string_view context, std::string_view request) const;

    // The request of one character-chat turn; it ends with "{name}:". Independent of the role.
    static std::string build_character_prompt(std::string_view name, std::string_view personality,
                                              std::string_view goals, std::string_view recent_events,
                                              std::string_view story_context, std::string_view user_message);

    // The whole prompt generate and stream_generate send: system prompt and its additions, the rendered
    // context (rendered even when the template drops it), the request.
    std::string compose_prompt(ContextBuilder& builder, const ContextData& context, std::string_view request) const;

    // One provider call with the composed prompt and the images; the reply or the provider's error unchanged.
    Result<std::string> generate(ContextBuilder& builder, const ContextData& context, std::string_view request,
                                 std::vector<std::string> images = {}) const;
    Result<std::unique_ptr<providers::TextStream>> stream_generate(ContextBuilder& builder, const ContextData& context,
                                                                   std::string_view request,
                                                                   std::vector<std::string> images = {}) const;
};

} // namespace velmora::assistant
