// The chapter's point of view and tense; an empty value means the book's default.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';

import type { Book, Node } from '../../lib/records';

export const POINT_OF_VIEW_OPTIONS = [
    { value: 'First Person', key: 'summary_view.options.firstPerson' },
    { value: 'Second Person', key: 'summary_view.options.secondPerson' },
    { value: 'Third Person Limited', key: 'summary_view.options.thirdPersonLimited' },
    { value: 'Third Person Omniscient', key: 'summary_view.options.thirdPersonOmniscient' },
] as const;

export const TENSE_OPTIONS = [
    { value: 'Past', key: 'summary_view.options.past' },
    { value: 'Present', key: 'summary_view.options.present' },
] as const;

export function ChapterSettingsMenu({
    node,
    book,
    onChange,
    onClose,
}: {
    node: Node;
    book: Book | null;
    onChange: (nodeId: string, pointOfView: string, tense: string) => void;
    onClose: () => void;
}) {
    const { t } = useTranslation();
    const menu = useRef<HTMLDivElement>(null);

    useEffect(() => {
        const onPointerDown = (event: MouseEvent) => {
            // The toolbar's gear beside the menu toggles it itself.
            const area = menu.current?.parentElement ?? menu.current;
            if (area && !area.contains(event.target as globalThis.Node)) onClose();
        };
        document.addEventListener('mousedown', onPointerDown);
        return () => document.removeEventListener('mousedown', onPointerDown);
    }, [onClose]);

    const byDefault = (value: string | null | undefined) =>
        value ? `${t('summary_view.options.default')} (${value})` : t('summary_view.options.default');
    const pointOfView = node.point_of_view ?? '';
    const tense = node.tense ?? '';

    return (
        <div ref={menu} className="popover chapter-settings" role="dialog" aria-label={t('editor.chapterSettings')}>
            <h3>{t('editor.chapterSettings')}</h3>
            <label className="field">
                <span>{t('summary_view.labels.pointOfView')}</span>
                <select value={pointOfView} onChange={(e) => onChange(node.id, e.target.value, tense)}>
                    <option value="">{byDefault(book?.point_of_view)}</option>
                    {POINT_OF_VIEW_OPTIONS.map((o) => (
                        <option key={o.value} value={o.value}>
                            {t(o.key)}
                        </option>
                    ))}
                </select>
            </label>
            <label className="field">
                <span>{t('summary_view.labels.tense')}</span>
                <select value={tense} onChange={(e) => onChange(node.id, pointOfView, e.target.value)}>
                    <option value="">{byDefault(book?.tense)}</option>
                    {TENSE_OPTIONS.map((o) => (
                        <option key={o.value} value={o.value}>
                            {t(o.key)}
                        </option>
                    ))}
                </select>
            </label>
        </div>
    );
}
