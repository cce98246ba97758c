import { Check, Plus } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { Suggestion } from '../suggestions';
import { draftOrderIndex, escapeHtml, storyPathDescription, storyPathTitle } from './cardRules';
import { useRunning } from './cardContext';

export function StoryPathCard({
    suggestion,
    bookId,
    drafted,
    onDrafted,
}: {
    suggestion: Suggestion;
    bookId: string;
    drafted: boolean;
    onDrafted: () => void;
}) {
    const { t } = useTranslation();
    const [running, run] = useRunning();
    const title = storyPathTitle(suggestion);
    const description = storyPathDescription(suggestion, title);

    const draft = () =>
        run(async () => {
            if (drafted) return;
            try {
                const nodes = await api.getNodes(bookId);
                await api.createNode({
                    bookId,
                    parentId: null,
                    type: 'chapter',
                    title,
                    orderIndex: draftOrderIndex(nodes),
                    summary: description,
                    chapterNotes: null,
                    content: `<p><em>${escapeHtml(description)}</em></p>`,
                });
                toast.success(t('chat.cards.draftedToast'));
                onDrafted();
            } catch (error) {
                console.error('Failed to draft chapter:', error);
                toast.error(t('chat.cards.draftFailed'), { description: errorText(error) });
            }
        });

    return (
        <div className="suggestion-card story-path-card">
            <div className="suggestion-card-head">
                <h4 className="suggestion-card-title">{title}</h4>
                <span className="suggestion-badge">{t('chat.cards.storyPath')}</span>
            </div>
            <p className="suggestion-card-text">{description}</p>
            <button
                type="button"
                className={`btn btn-small suggestion-card-wide ${drafted ? 'is-applied' : 'btn-primary'}`}
                onClick={() => void draft()}
                disabled={drafted || running}
            >
                {drafted ? (
                    <>
                        <Check size={14} aria-hidden /> {t('chat.cards.drafted')}
                    </>
                ) : (
                    <>
                        <Plus size={14} aria-hidden /> {t('chat.cards.draftChapter')}
                    </>
                )}
            </button>
        </div>
    );
}
