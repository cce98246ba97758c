// The find box under the toolbar. Escape closes it and clears the term; a press elsewhere closes it
// and keeps the term, so the matches stay marked.
import { X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';

export function FindBar({
    term,
    onTermChange,
    onClose,
}: {
    term: string;
    onTermChange: (term: string) => void;
    onClose: () => void;
}) {
    const { t } = useTranslation();
    const bar = useRef<HTMLDivElement>(null);
    const input = useRef<HTMLInputElement>(null);

    useEffect(() => {
        input.current?.focus();
        const onPointerDown = (event: MouseEvent) => {
            const target = event.target as Element;
            if (target.closest?.('[data-toggles="find"]')) return;
            if (bar.current && !bar.current.contains(target)) onClose();
        };
        document.addEventListener('mousedown', onPointerDown);
        return () => document.removeEventListener('mousedown', onPointerDown);
    }, [onClose]);

    return (
        <div ref={bar} className="find-bar">
            <input
                ref={input}
                type="search"
                value={term}
                aria-label={t('editor.find')}
                placeholder={t('editor.findPlaceholder')}
                onChange={(e) => onTermChange(e.target.value)}
                onKeyDown={(e) => {
                    if (e.key === 'Escape') {
                        e.preventDefault();
                        e.stopPropagation();
                        onTermChange('');
                        onClose();
                    }
                }}
            />
            {term && (
                <button
                    type="button"
                    className="icon-button"
                    aria-label={t('common.clear')}
                    title={t('common.clear')}
                    onClick={() => {
                        onTermChange('');
                        input.current?.focus();
                    }}
                >
                    <X size={14} />
                </button>
            )}
        </div>
    );
}
