// Search over every node of the book, by title or content. The query is sent 300 ms after the last
// keystroke; an answer to a query that has since changed is dropped.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { Dialog } from '../../components/Dialog';
import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import type { Node } from '../../lib/records';

export const SEARCH_DEBOUNCE_MS = 300;
export const SEARCH_MIN_LENGTH = 2;
export const SNIPPET_LENGTH = 150;

export interface SearchDialogProps {
    bookId: string;
    isOpen: boolean;
    onClose: () => void;
    onSelectNode: (node: Node) => void;
}

export function SearchDialog({ bookId, isOpen, onClose, onSelectNode }: SearchDialogProps) {
    const { t } = useTranslation();
    const [query, setQuery] = useState('');
    const [results, setResults] = useState<Node[]>([]);
    const [searching, setSearching] = useState(false);
    const [searched, setSearched] = useState(false);
    const latest = useRef(0);

    useEffect(() => {
        const ticket = ++latest.current;
        const timer = setTimeout(async () => {
            const trimmed = query.trim();
            if (trimmed.length < SEARCH_MIN_LENGTH) {
                setResults([]);
                setSearched(false);
                setSearching(false);
                return;
            }
            setSearching(true);
            try {
                const found = await api.searchNodes(bookId, trimmed);
                if (ticket !== latest.current) return;
                setResults(found);
            } catch (error) {
                if (ticket !== latest.current) return;
                console.error('Search failed:', errorText(error));
                toast.error(t('search.failed', { error: errorText(error) }));
                setResults([]);
            }
            setSearched(true);
            setSearching(false);
        }, SEARCH_DEBOUNCE_MS);
        return () => clearTimeout(timer);
    }, [query, bookId, t]);

    const queryBox = useRef<HTMLInputElement>(null);

    const pick = (node: Node) => {
        onSelectNode(node);
        onClose();
        setQuery('');
    };

    let body;
    if (searching) body = <p className="muted">{t('search.searching')}</p>;
    else if (query.trim().length < SEARCH_MIN_LENGTH) body = <p className="muted">{t('search.minCharacters')}</p>;
    else if (searched && results.length === 0) body = <p className="muted">{t('search.noResults', { query })}</p>;
    else
        body = (
            <ul className="search-results">
                {results.map((node) => (
                    <li key={node.id}>
                        <button type="button" className="search-hit" onClick={() => pick(node)}>
                            <span className="search-hit-title">{node.title}</span>
                            {node.content && (
                                <span className="search-hit-snippet">{`${node.content.slice(0, SNIPPET_LENGTH)}...`}</span>
                            )}
                        </button>
                    </li>
                ))}
            </ul>
        );

    return (
        <Dialog isOpen={isOpen} onClose={onClose} title={t('common.search')} width="xl" initialFocus={queryBox}>
            <input
                className="search-input"
                type="search"
                aria-label={t('common.search')}
                placeholder={t('search.placeholder')}
                value={query}
                ref={queryBox}
                onChange={(e) => setQuery(e.target.value)}
            />
            <div className="search-body" aria-live="polite">
                {body}
            </div>
        </Dialog>
    );
}
