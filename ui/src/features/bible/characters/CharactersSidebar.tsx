// The characters' side panel: the book's cast as a tree, a new character, and the cast suggested by
// the model from the manuscript, stored one character at a time.
import { Plus, Sparkles, Users } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { notifyChange } from '../../../lib/changes';
import { api } from '../../../lib/commandClient';
import type { Book, Node } from '../../../lib/records';
import { analytics } from '../../../lib/telemetry/analytics';
import { reportAIFailure } from '../../ai';
import { ChapterTree } from '../../tree';

export interface CharactersSidebarProps {
    activeBook: Book | null;
    onSelectNode: (node: Node) => void;
    /** A character was deleted from the list (its unsaved edits and selection go with it). */
    onNodesDeleted?: (ids: Set<string>) => void;
}

/** Creates each suggestion and stores its profile, in order; stops at the first failure. Returns the count. */
export async function storeSuggestedCast(bookId: string): Promise<number | 'none'> {
    const suggestions = await api.aiSuggestCharacters(bookId);
    if (!Array.isArray(suggestions) || suggestions.length === 0) return 'none';
    let count = 0;
    for (const suggestion of suggestions) {
        const id = await api.createCharacter(bookId, suggestion.name);
        await api.updateCharacterProfile(id, {
            goals: suggestion.goals,
            personality: suggestion.personality,
            appearance: suggestion.appearance,
            allies: suggestion.allies,
            enemies: suggestion.enemies,
        });
        count += 1;
    }
    return count;
}

export function CharactersSidebar({ activeBook, onSelectNode, onNodesDeleted }: CharactersSidebarProps) {
    const { t } = useTranslation();
    const [populating, setPopulating] = useState(false);

    if (!activeBook)
        return (
            <div className="side-panel bible-panel">
                <div className="tree-empty muted">
                    <Users size={32} aria-hidden />
                    <p>{t('common.noBookLoaded')}</p>
                </div>
            </div>
        );
    const bookId = activeBook.id;

    const newCharacter = async () => {
        const title = t('characters.newCharacter');
        try {
            await api.createCharacter(bookId, title);
            analytics.trackCharacterCreated();
            toast.success(t('characters.created', { name: title }));
            notifyChange('characters');
        } catch (error) {
            console.error('Failed to create character:', error);
            toast.error(t('characters.createFailed'));
        }
    };

    const autoPopulate = async () => {
        if (populating) return;
        setPopulating(true);
        toast.info(t('characters.autoPopulating'));
        try {
            const stored = await storeSuggestedCast(bookId);
            if (stored === 'none') {
                toast.info(t('characters.noSuggestions'));
            } else {
                toast.success(t('characters.autoPopulateSuccess', { count: stored }));
                notifyChange('characters');
            }
        } catch (error) {
            console.error('Failed to auto-populate characters:', error);
            reportAIFailure(error, () => toast.error(t('characters.autoPopulateFailed')));
        } finally {
            setPopulating(false);
        }
    };

    return (
        <div className="side-panel bible-panel">
            <header className="bible-panel-header">
                <Users size={18} aria-hidden />
                <div>
                    <div className="bible-panel-title">{t('characters.title')}</div>
                    <div className="muted">{t('characters.subtitle')}</div>
                </div>
            </header>
            <div className="chapter-tree-area" id="characters-tree">
                <ChapterTree
                    bookId={bookId}
                    nodeType="character"
                    onSelectNode={onSelectNode}
                    onNodesDeleted={onNodesDeleted}
                />
            </div>
            <div className="chapter-list-actions">
                <button type="button" className="btn btn-primary" onClick={() => void newCharacter()}>
                    <Plus size={16} aria-hidden /> {t('characters.newCharacter')}
                </button>
                <button type="button" className="btn btn-secondary" disabled={populating} onClick={() => void autoPopulate()}>
                    <Sparkles size={16} aria-hidden className={populating ? 'spin' : undefined} />{' '}
                    {populating ? t('characters.analyzing') : t('characters.autoPopulate')}
                </button>
            </div>
        </div>
    );
}
