// Links one of the book's characters to an event with an awareness level.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { Dialog } from '../../../components/Dialog';
import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import { AWARENESS_LEVELS, type AwarenessLevel, type Node } from '../../../lib/records';

export interface AddCharacterToEventDialogProps {
    isOpen: boolean;
    onClose: () => void;
    bookId: string;
    eventId: string;
    /** The ids of the characters linked already; they are not offered. */
    linkedIds: ReadonlySet<string>;
    onAdded: () => void;
}

export function AddCharacterToEventDialog({ isOpen, onClose, bookId, eventId, linkedIds, onAdded }: AddCharacterToEventDialogProps) {
    const { t } = useTranslation();
    const [characters, setCharacters] = useState<Node[]>([]);
    const [chosen, setChosen] = useState('');
    const [level, setLevel] = useState<AwarenessLevel>('unaware');
    const [adding, setAdding] = useState(false);

    // Read anew at each opening: characters may have been made since.
    useEffect(() => {
        if (!isOpen) return;
        let live = true;
        api.getNodesByType(bookId, 'character').then(
            (nodes) => live && setCharacters(nodes.filter((n) => n.type === 'character')),
            (error: unknown) => {
                console.error('Failed to load characters:', errorText(error));
                toast.error(t('common.loadFailed'), { description: errorText(error) });
            },
        );
        return () => {
            live = false;
        };
    }, [isOpen, bookId, t]);

    const add = async () => {
        if (!chosen) return;
        setAdding(true);
        try {
            await api.addCharacterToEvent({ eventId, characterId: chosen, awarenessLevel: level });
            onAdded();
            toast.success(t('timeline.event.toasts.characterAdded'));
            setChosen('');
            setLevel('unaware');
            onClose();
        } catch (error) {
            toast.error(t('timeline.event.toasts.addFailed'), { description: errorText(error) });
        } finally {
            setAdding(false);
        }
    };

    return (
        <Dialog isOpen={isOpen} onClose={onClose} title={t('timeline.addDialog.title')} width="md">
            <label className="field">
                <span className="field-label">{t('timeline.addDialog.character')}</span>
                <select value={chosen} onChange={(e) => setChosen(e.target.value)}>
                    <option value="">{t('timeline.addDialog.selectCharacter')}</option>
                    {characters
                        .filter((c) => !linkedIds.has(c.id))
                        .map((c) => (
                            <option key={c.id} value={c.id}>
                                {c.title}
                            </option>
                        ))}
                </select>
            </label>
            <label className="field">
                <span className="field-label">{t('timeline.addDialog.awareness')}</span>
                <select value={level} onChange={(e) => setLevel(e.target.value as AwarenessLevel)}>
                    {AWARENESS_LEVELS.map((value) => (
                        <option key={value} value={value}>
                            {t(`timeline.awareness.${value}`)}
                        </option>
                    ))}
                </select>
            </label>
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="btn btn-primary" disabled={!chosen || adding} onClick={() => void add()}>
                    {t('timeline.addDialog.add')}
                </button>
            </div>
        </Dialog>
    );
}
