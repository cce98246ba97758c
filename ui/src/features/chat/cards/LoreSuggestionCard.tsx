import { MapPin } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { notifyChange } from '../../../lib/changes';
import { api } from '../../../lib/commandClient';
import { ApplyButton } from './ApplyButton';
import { text } from './cardRules';
import { useRunning, type StoringCardProps } from './cardContext';

export function LoreSuggestionCard({ suggestion, context, applied, onApplied }: StoringCardProps) {
    const { t } = useTranslation();
    const [running, run] = useRunning();
    const title = text(suggestion, 'title');
    const category = text(suggestion, 'type_category');
    const details = text(suggestion, 'details');
    const existing = context.lists.settings.find((node) => node.title.toLowerCase() === title.toLowerCase()) ?? null;

    const save = () =>
        run(async () => {
            if (applied) return;
            let created: string | null = null;
            try {
                if (existing) {
                    // The backend writes an absent value as empty: send the stored ones the suggestion leaves out.
                    const stored = await api.getSettingProfile(existing.id);
                    await api.updateSettingProfile(existing.id, category || stored?.setting_type, details || stored?.details);
                    if (details) await api.updateNodeContent(existing.id, details);
                    toast.success(t('settings_view.toasts.updated', { title }));
                } else {
                    created = await api.createSetting(context.book.id, title, category || null);
                    if (details) {
                        await api.updateSettingProfile(created, category || null, details);
                        await api.updateNodeContent(created, details);
                    }
                    toast.success(t('settings_view.toasts.created', { title }));
                }
                onApplied();
                notifyChange('lore');
            } catch (error) {
                console.error('Failed to save lore:', error);
                if (created) notifyChange('lore');
                const description = created ? t('chat.cards.partlyStored', { name: title, error: errorText(error) }) : errorText(error);
                toast.error(t('settings_view.toasts.saveFailed'), { description });
            }
        });

    return (
        <div className={`suggestion-card lore-card ${applied ? 'is-applied' : ''}`}>
            <div className="suggestion-card-head">
                <MapPin size={14} aria-hidden />
                <h4 className="suggestion-card-title">{title}</h4>
                {category && <span className="suggestion-badge">{category}</span>}
            </div>
            {details && <p className="suggestion-card-text is-clamped-4 is-italic">{details}</p>}
            <ApplyButton
                exists={existing !== null}
                applied={applied}
                running={running}
                onPress={() => void save()}
                addLabel={t('chat.cards.addToWorld')}
                updateLabel={t('chat.cards.updateEntry')}
            />
        </div>
    );
}
