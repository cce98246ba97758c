// The chapter's private notes. Typing is saved one second after the last key; a note still inside
// that wait is saved to its own chapter at once when another chapter opens or the panel goes away.
import { X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import { registerPendingSave } from '../../lib/pendingSaves';

export const NOTES_DELAY_MS = 1000;

interface PendingNote {
    nodeId: string;
    text: string;
}

export function ChapterNotesPanel({
    nodeId,
    isVisible,
    onClose,
}: {
    nodeId: string;
    isVisible: boolean;
    onClose: () => void;
}) {
    const { t } = useTranslation();
    // The text shown belongs to one node; another node's stays hidden until this one's arrives.
    const [note, setNote] = useState<PendingNote>({ nodeId: '', text: '' });
    const text = note.nodeId === nodeId ? note.text : '';
    const [saving, setSaving] = useState(0);
    const saved = useRef(new Map<string, string>());
    const pending = useRef<PendingNote | null>(null);
    const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
    // While the stored book is replaced a note waits, unsent; the page reloads, or saving resumes.
    const held = useRef(false);

    const saveNow = useCallback(async () => {
        if (timer.current) clearTimeout(timer.current);
        timer.current = null;
        if (held.current) return;
        const note = pending.current;
        pending.current = null;
        if (!note || saved.current.get(note.nodeId) === note.text) return;
        setSaving((n) => n + 1);
        try {
            await api.updateNodeNotes(note.nodeId, note.text);
            saved.current.set(note.nodeId, note.text);
        } catch (error) {
            console.error('Failed to save notes:', errorText(error));
        } finally {
            setSaving((n) => n - 1);
        }
    }, []);

    useEffect(() => {
        const unregister = registerPendingSave({
            flush: saveNow,
            discard: (ids) => {
                if (pending.current && ids.has(pending.current.nodeId)) pending.current = null;
            },
            hold: () => {
                held.current = true;
                return () => {
                    held.current = false;
                    void saveNow();
                };
            },
        });
        const onPageHide = () => void saveNow();
        window.addEventListener('pagehide', onPageHide);
        return () => {
            unregister();
            window.removeEventListener('pagehide', onPageHide);
        };
    }, [saveNow]);

    useEffect(() => {
        if (!nodeId) return;
        let current = true;
        api.getNode(nodeId).then(
            (node) => {
                if (!current || !node || !('chapter_notes' in node)) return;
                const notes = node.chapter_notes ?? '';
                saved.current.set(nodeId, notes);
                // What the author typed while it loaded stays.
                setNote((shown) => (shown.nodeId === nodeId ? shown : { nodeId, text: notes }));
            },
            (error: unknown) => console.error('Failed to load notes:', errorText(error)),
        );
        return () => {
            current = false;
            void saveNow();
        };
    }, [nodeId, saveNow]);

    const onChange = (value: string) => {
        setNote({ nodeId, text: value });
        if (!nodeId) return;
        pending.current = { nodeId, text: value };
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => void saveNow(), NOTES_DELAY_MS);
    };

    return (
        <section className={`notes-panel ${isVisible ? '' : 'is-hidden'}`} hidden={!isVisible} aria-label={t('editor.chapterNotes')}>
            <header className="notes-header">
                <strong>{t('editor.chapterNotes')}</strong>
                <span className="muted">{t('editor.privateContext')}</span>
                {saving > 0 && <span className="muted pulse">{t('common.saving')}</span>}
                <button type="button" className="icon-button" aria-label={t('editor.closeNotes')} onClick={onClose}>
                    <X size={14} />
                </button>
            </header>
            <textarea
                value={text}
                aria-label={t('editor.chapterNotes')}
                placeholder={t('editor.writeNotesPlaceholder')}
                onChange={(e) => onChange(e.target.value)}
            />
        </section>
    );
}
