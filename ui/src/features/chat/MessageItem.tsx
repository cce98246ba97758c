// One message of the assistant's conversation. A stored reply is read for its suggestions once, not
// on every render of the panel.
import { memo, useMemo } from 'react';

import { notifyChange } from '../../lib/changes';
import type { ResearchSource } from '../../lib/records';
import { refreshActiveBook } from '../../lib/workspace';
import { CharacterSuggestionCard } from './cards/CharacterSuggestionCard';
import { ContentSuggestionCard } from './cards/ContentSuggestionCard';
import { EntityExtractionCard } from './cards/EntityExtractionCard';
import { LoreSuggestionCard } from './cards/LoreSuggestionCard';
import { MetadataSuggestionCard } from './cards/MetadataSuggestionCard';
import { ResearchResultCard } from './cards/ResearchResultCard';
import { StoryPathCard } from './cards/StoryPathCard';
import { TimelineSuggestionCard } from './cards/TimelineSuggestionCard';
import type { CardContext } from './cards/cardContext';
import { DeferredMarkdown } from './DeferredMarkdown';
import { parseSuggestions, suggestionKey, type ShownMessage, type Suggestion } from './suggestions';

export interface MessageItemProps {
    message: ShownMessage;
    context: CardContext;
    applied: ReadonlySet<string>;
    pinned: ReadonlySet<string>;
    markApplied: (messageId: string, key: string) => void;
    pinSource: (source: ResearchSource, query: string | undefined) => Promise<void>;
    /** Texts every message shows, translated once by the panel rather than by each of hundreds of messages. */
    labels: MessageLabels;
}

export interface MessageLabels {
    you: string;
    editor: string;
    sourcesUsed: string;
}

function SuggestionCard({ suggestion, props }: { suggestion: Suggestion; props: MessageItemProps }) {
    const { message, context, applied, markApplied } = props;
    const key = suggestionKey(suggestion, message.id, context.book.id);
    const isApplied = key !== null && applied.has(key);
    const onApplied = () => key !== null && markApplied(message.id, key);
    switch (suggestion.type) {
        case 'entity_extraction':
            return <EntityExtractionCard entities={suggestion.entities} context={context} />;
        case 'story_path_suggestion':
            return (
                <StoryPathCard
                    suggestion={suggestion}
                    bookId={context.book.id}
                    drafted={isApplied}
                    onDrafted={() => {
                        onApplied();
                        notifyChange('nodes');
                    }}
                />
            );
        case 'content_suggestion':
            return <ContentSuggestionCard suggestion={suggestion} applied={isApplied} onApplied={onApplied} />;
        case 'metadata_suggestion':
            return (
                <MetadataSuggestionCard
                    suggestion={suggestion}
                    book={context.book}
                    applied={isApplied}
                    onApplied={() => {
                        void refreshActiveBook();
                        onApplied();
                    }}
                />
            );
        case 'character_suggestion':
            return <CharacterSuggestionCard suggestion={suggestion} context={context} applied={isApplied} onApplied={onApplied} />;
        case 'lore_suggestion':
            return <LoreSuggestionCard suggestion={suggestion} context={context} applied={isApplied} onApplied={onApplied} />;
        case 'timeline_suggestion':
            return <TimelineSuggestionCard suggestion={suggestion} context={context} applied={isApplied} onApplied={onApplied} />;
        default:
            return null;
    }
}

function AssistantReply(props: MessageItemProps) {
    const { message, pinned, pinSource, labels } = props;
    const parsed = useMemo(
        () => parseSuggestions({ content: message.content, metadata: message.metadata }),
        [message.content, message.metadata],
    );
    return (
        <>
            <div className="chat-bubble is-assistant">
                {parsed.text && <DeferredMarkdown text={parsed.text} />}
                {parsed.suggestions.map((suggestion, index) => (
                    <SuggestionCard key={index} suggestion={suggestion} props={props} />
                ))}
                {message.sources && message.sources.length > 0 && (
                    <div className="chat-sources">
                        <h4 className="suggestion-label">{labels.sourcesUsed}</h4>
                        {message.sources.map((source, index) => (
                            <ResearchResultCard
                                key={`${source.url}-${index}`}
                                source={source}
                                pinned={pinned.has(source.url)}
                                onPin={() => pinSource(source, message.query)}
                            />
                        ))}
                    </div>
                )}
            </div>
        </>
    );
}

export const MessageItem = memo(function MessageItem(props: MessageItemProps) {
    const { message, labels } = props;
    const mine = message.role === 'user';
    return (
        <div className={`chat-message ${mine ? 'is-user' : 'is-other'}`}>
            {message.role === 'assistant' ? (
                <AssistantReply {...props} />
            ) : (
                <div className={`chat-bubble ${mine ? 'is-user' : 'is-assistant'} is-plain`}>{message.content}</div>
            )}
            <span className="chat-author">{mine ? labels.you : labels.editor}</span>
        </div>
    );
});
