/*
 * Builds the prompt of a role and hands it to the provider. generate and stream_generate both go
 * through compose_prompt, which takes the role's system prompt, appends the rules the context
 * calls for, has the ContextBuilder render the context and lets build_prompt put the parts into
 * the role's template. The agent keeps no state between calls: what varies comes in with the
 * context and the request.
 */
#include "assistant/agent.hpp"

#include "assistant/prompts.hpp"
#include "common/unicode.hpp"

namespace velmora::assistant {

namespace {

// Present and blank: an absent text is neither blank nor visible.
bool present_and_blank(const OptText& text) {
    return text && unicode::is_blank(std::string_view(*text));
}

bool has_visible_text(const OptText& text) {
    return text && !unicode::is_blank(std::string_view(*text));
}

// How a template takes its values: three slots carry the rendered context, two drop it.
struct Template {
    std::string_view text;
    bool takes_context;
};

// Pairs each role with its template. The flag has to agree with the number of slots in the text,
// because build_prompt passes three values when it is true and two when it is false; a new role
// needs a case here and one in get_system_prompt.
Template template_of(AgentKind kind) {
    switch (kind) {
    case AgentKind::Writer:
    case AgentKind::TopicSuggester:
    case AgentKind::Researcher:
    case AgentKind::EditorAssistant:
    case AgentKind::StyleAnalyst:
        return {prompts::template_default, true};
    case AgentKind::ProfileCreator:
    case AgentKind::WorldBuilder:
        return {prompts::template_json_object, true};
    case AgentKind::CharacterRoleplay:
        return {prompts::template_user_input, true};
    case AgentKind::ContinuityChecker:
    case AgentKind::TimelineGenerator:
    case AgentKind::EventSuggester:
    case AgentKind::CharacterSuggester:
        return {prompts::template_story_content, false};
    case AgentKind::EntityExtractor:
        return {prompts::template_text_to_analyze, false};
    case AgentKind::LanguageTester:
        return {prompts::template_user_request, false};
    case AgentKind::CoverDesigner:
        return {prompts::template_book_context, false};
    }
    // Reached only by a value outside the named roles, such as 15 cast to AgentKind, which is then
    // treated like Writer.
    return {prompts::template_default, true};
}

} // namespace

bool is_non_fiction(std::string_view project_type) {
    return project_type == "non-fiction";
}

// Picks the wording by project type in one of three ways: a separate text for each type, a shared
// text whose slots take type-specific fragments, or one text for both. The fragments are passed in
// slot order, so the two profile and world fragments must not be swapped.
std::string Agent::get_system_prompt(std::string_view project_type) const {
    using namespace prompts;
    const bool nf = is_non_fiction(project_type);
    switch (kind) {
    case AgentKind::Writer:
        return std::string(nf ? writer_non_fiction : writer_fiction);
    case AgentKind::ProfileCreator:
        return nf ? fill(profile_creator, {profile_creator_non_fiction_1, profile_creator_non_fiction_2})
                  : fill(profile_creator, {profile_creator_fiction_1, profile_creator_fiction_2});
    case AgentKind::CharacterRoleplay:
        return std::string(nf ? character_roleplay_non_fiction : character_roleplay_fiction);
    case AgentKind::WorldBuilder:
        return nf ? fill(world_builder, {world_builder_non_fiction_1, world_builder_non_fiction_2})
                  : fill(world_builder, {world_builder_fiction_1, world_builder_fiction_2});
    case AgentKind::ContinuityChecker:
        return fill(continuity_checker, {nf ? continuity_checker_non_fiction : continuity_checker_fiction});
    case AgentKind::EntityExtractor:
        return fill(entity_extractor, {nf ? entity_extractor_non_fiction : entity_extractor_fiction});
    case AgentKind::TimelineGenerator:
        return std::string(timeline_generator);
    case AgentKind::EventSuggester:
        return fill(event_suggester, {nf ? event_suggester_non_fiction : event_suggester_fiction});
    case AgentKind::CharacterSuggester:
        return fill(character_suggester, {nf ? character_suggester_non_fiction : character_suggester_fiction});
    case AgentKind::TopicSuggester:
        return std::string(topic_suggester);
    case AgentKind::Researcher:
        return std::string(researcher);
    case AgentKind::EditorAssistant:
        return fill(editor_assistant, {nf ? editor_assistant_lead_non_fiction : editor_assistant_lead_fiction});
    case AgentKind::LanguageTester:
        return std::string(language_tester);
    case AgentKind::StyleAnalyst:
        return std::string(style_analyst);
    case AgentKind::CoverDesigner:
        return std::string(cover_designer);
    }
    return std::string(writer_fiction);
}

std::string Agent::build_prompt(std::string_view system_prompt, std::string_view context,
                                std::string_view request) const {
    // Filled straight into one buffer with the tail, so a long manuscript is copied once here.
    const Template tmpl = template_of(kind);
    std::string prompt;
    // Placeholders are counted along with the values, so the sum errs on the large side; too small
    // a sum would cost a reallocation, not text.
    prompt.reserve(tmpl.text.size() + system_prompt.size() + (tmpl.takes_context ? context.size() : 0) +
                   request.size() + prompts::response_tail.size());
    if (tmpl.takes_context)
        prompts::fill_into(prompt, tmpl.text, {system_prompt, context, request});
    else
        prompts::fill_into(prompt, tmpl.text, {system_prompt, request});
    const std::string_view tail = prompts::response_tail;
    // The tail template is "{}\n\nResponse:": the filled template stands in its slot.
    prompt.append(tail.substr(tail.find("{}") + 2));
    return prompt;
}

// Works in two stages: the character's details are filled into the inner text, which then becomes
// the first value of the wrapper, with the name given again as the last. The character chat passes
// its message history as story_context, and the result goes on as the request of compose_prompt,
// so the role's own template is wrapped around it once more.
std::string Agent::build_character_prompt(std::string_view name, std::string_view personality, std::string_view goals,
                                          std::string_view recent_events, std::string_view story_context,
                                          std::string_view user_message) {
    const std::string inner =
        prompts::fill(prompts::character_inner, {name, personality, goals, recent_events, story_context});
    return prompts::fill(prompts::character_wrapper, {inner, user_message, name});
}

std::string Agent::compose_prompt(ContextBuilder& builder, const ContextData& context, std::string_view request) const {
    const database::Book* book = context.book ? &*context.book : nullptr;
    // A missing book and a book without a project type both count as fiction, the same choice
    // labels_for makes for the section labels.
    std::string system_prompt = get_system_prompt(book && book->project_type ? *book->project_type : "fiction");
    if (book && has_visible_text(book->language))
        prompts::fill_into(system_prompt, prompts::language_rule, {*book->language});
    // An empty text after the cursor, as the editor chat passes, adds no bridge rules.
    if (has_visible_text(context.text_after))
        system_prompt.append(prompts::bridge_rules);
    // A new chapter is recognised by a place to write that is present but blank, together with a
    // visible previous context. With text_before "" and previous_context "He left." the rules are
    // added; a character context leaves text_before absent, so it does not get them.
    if (present_and_blank(context.text_before) && has_visible_text(context.previous_context))
        system_prompt.append(prompts::new_chapter_rules);
    const std::string rendered = builder.format_context(context);
    return build_prompt(system_prompt, rendered, request);
}

// The database lock that rendering may take is released again before the provider is called, so a
// slow answer does not hold up other users of the connection.
Result<std::string> Agent::generate(ContextBuilder& builder, const ContextData& context, std::string_view request,
                                    std::vector<std::string> images) const {
    providers::GenerationInput input{compose_prompt(builder, context, request), std::move(images)};
    return provider->generate(std::move(input), agent_generation_settings);
}

Result<std::unique_ptr<providers::TextStream>> Agent::stream_generate(ContextBuilder& builder,
                                                                      const ContextData& context,
                                                                      std::string_view request,
                                                                      std::vector<std::string> images) const {
    providers::GenerationInput input{compose_prompt(builder, context, request), std::move(images)};
    return provider->stream_generate(std::move(input), agent_generation_settings);
}

} // namespace velmora::assistant
