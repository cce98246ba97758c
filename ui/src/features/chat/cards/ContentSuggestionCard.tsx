import { ArrowRight, Check, Sparkles } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { applySuggestedText } from '../../../lib/editorSuggestions';
import type { Suggestion } from '../suggestions';
import { text } from './cardRules';
import { useRunning } from './cardContext';

/** Hands the text to the open chapter editor; true when an editor took it. */
export function applyToEditor(content: string, original: string | undefined): boolean {
    return applySuggestedText(original ? { content, original } : { content });
}

export function ContentSuggestionCard({
    suggestion,
    applied,
    onApplied,
}: {
    suggestion: Suggestion;
    applied: boolean;
    onApplied: () => void;
}) {
    const { t } = useTranslation();
    const [running, run] = useRunning();
    const original = text(suggestion, 'original');
    const content = text(suggestion, 'content');
    const title = text(suggestion, 'title');
    const replaces = original !== '';

    const apply = () =>
        run(async () => {
            try {
                if (!applyToEditor(content, replaces ? original : undefined)) {
                    toast.error(t('chat.cards.applyFailed'), { description: t('chat.cards.noEditor') });
                    return;
                }
                toast.success(replaces ? t('chat.cards.replacedToast') : t('chat.cards.insertedToast'));
                onApplied();
            } catch (error) {
                console.error('Failed to apply suggestion:', error);
                toast.error(t('chat.cards.applyFailed'));
            }
        });

    return (
        <div className={`suggestion-card content-card ${applied ? 'is-applied' : ''}`}>
            <div className="suggestion-card-head">
                <Sparkles size={14} aria-hidden />
                <h4 className="suggestion-card-title">{replaces ? t('chat.cards.revision') : t('chat.cards.content')}</h4>
                {applied && (
                    <span className="suggestion-badge is-applied">
                        <Check size={12} aria-hidden /> {replaces ? t('chat.cards.replaced') : t('chat.cards.inserted')}
                    </span>
                )}
            </div>
            {title && <p className="suggestion-card-subtitle">{title}</p>}
            {replaces && (
                <>
                    <span className="suggestion-label">{t('chat.cards.original')}</span>
                    <div className="suggestion-scroll is-struck">{original}</div>
                    <span className="suggestion-label">{t('chat.cards.suggestedRevision')}</span>
                </>
            )}
            <div className="suggestion-scroll">{content}</div>
            <button type="button" className="btn btn-primary btn-small" onClick={() => void apply()} disabled={running}>
                {running
                    ? replaces
                        ? t('chat.cards.replacing')
                        : t('chat.cards.inserting')
                    : replaces
                      ? t('chat.cards.replace')
                      : t('chat.cards.insert')}
                <ArrowRight size={14} aria-hidden />
            </button>
        </div>
    );
}
