import { User } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { notifyChange } from '../../../lib/changes';
import { api } from '../../../lib/commandClient';
import { ApplyButton } from './ApplyButton';
import { characterProfileFields, characterTarget, text } from './cardRules';
import { useRunning, type StoringCardProps } from './cardContext';

export function CharacterSuggestionCard({ suggestion, context, applied, onApplied }: StoringCardProps) {
    const { t } = useTranslation();
    const [running, run] = useRunning();
    const name = text(suggestion, 'name');
    const exists = characterTarget(name, context.activeCharacterNode, context.lists.characters) !== null;

    const save = () =>
        run(async () => {
            if (applied) return;
            const target = characterTarget(name, context.activeCharacterNode, context.lists.characters);
            let created: string | null = null;
            try {
                if (target) {
                    await api.updateCharacterProfile(target, characterProfileFields(suggestion, false));
                    toast.success(t('characters.updated', { name }));
                } else {
                    created = await api.createCharacter(context.book.id, name);
                    await api.updateCharacterProfile(created, characterProfileFields(suggestion, true));
                    toast.success(t('characters.created', { name }));
                }
                notifyChange('characters');
                onApplied();
            } catch (error) {
                console.error('Failed to save character:', error);
                // A character made before its profile failed stays: say so.
                if (created) notifyChange('characters');
                const description = created ? t('chat.cards.partlyStored', { name, error: errorText(error) }) : errorText(error);
                toast.error(t('characters.saveFailed'), { description });
            }
        });

    const parts: [string, string][] = [
        [t('chat.cards.appearance'), text(suggestion, 'appearance')],
        [t('chat.cards.personality'), text(suggestion, 'personality')],
        [t('chat.cards.goals'), text(suggestion, 'goals')],
    ];
    const description = text(suggestion, 'description');
    const allies = text(suggestion, 'allies');
    const enemies = text(suggestion, 'enemies');
    const role = text(suggestion, 'role');
    return (
        <div className={`suggestion-card character-card ${applied ? 'is-applied' : ''}`}>
            <div className="suggestion-card-head">
                <User size={14} aria-hidden />
                <div>
                    <h4 className="suggestion-card-title">{name}</h4>
                    {role && <p className="suggestion-card-subtitle">{role}</p>}
                </div>
            </div>
            <div className="suggestion-card-body">
                {description && <p className="suggestion-card-text">{description}</p>}
                {parts.map(
                    ([label, value]) =>
                        value && (
                            <p key={label} className="suggestion-card-text">
                                <span className="suggestion-label">{label}</span> {value}
                            </p>
                        ),
                )}
                {(allies || enemies) && (
                    <div className="suggestion-pair">
                        {allies && (
                            <p className="suggestion-card-text">
                                <span className="suggestion-label">{t('chat.cards.allies')}</span> {allies}
                            </p>
                        )}
                        {enemies && (
                            <p className="suggestion-card-text">
                                <span className="suggestion-label">{t('chat.cards.enemies')}</span> {enemies}
                            </p>
                        )}
                    </div>
                )}
            </div>
            <ApplyButton exists={exists} applied={applied} running={running} onPress={() => void save()} />
        </div>
    );
}
