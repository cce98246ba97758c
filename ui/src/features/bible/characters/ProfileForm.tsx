// The profile tab: the five texts, locked until the stored profile is read, and the writing tips.
import { useId } from 'react';
import { useTranslation } from 'react-i18next';

import { PROFILE_FIELDS, type ProfileField, type ProfileState } from './profile';

const FIELD_TEXTS: Record<ProfileField, { label: string; placeholder: string }> = {
    goals: { label: 'characters.profile.goals', placeholder: 'characters.profile.goalsPlaceholder' },
    personality: { label: 'characters.profile.personality', placeholder: 'characters.profile.personalityPlaceholder' },
    appearance: { label: 'characters.profile.appearance', placeholder: 'characters.profile.appearancePlaceholder' },
    allies: { label: 'characters.profile.allies', placeholder: 'characters.profile.alliesPlaceholder' },
    enemies: { label: 'characters.profile.enemies', placeholder: 'characters.profile.enemiesPlaceholder' },
};

export interface ProfileFormProps {
    profile: ProfileState;
    loaded: boolean;
    onEdit: (field: ProfileField, value: string) => void;
}

export function ProfileForm({ profile, loaded, onEdit }: ProfileFormProps) {
    const { t } = useTranslation();
    const fieldId = useId();
    return (
        <div className="character-fields" role="tabpanel">
            {PROFILE_FIELDS.map((field) => (
                <div key={field} className="character-field">
                    <label htmlFor={`${fieldId}-${field}`}>{t(FIELD_TEXTS[field].label)}</label>
                    <textarea
                        id={`${fieldId}-${field}`}
                        value={profile[field] ?? ''}
                        disabled={!loaded}
                        placeholder={t(FIELD_TEXTS[field].placeholder)}
                        onChange={(e) => onEdit(field, e.target.value)}
                    />
                </div>
            ))}
            <aside className="character-tips">
                <strong>{t('characters.profile.tips.title')}</strong>
                <p>{t('characters.profile.tips.conflict')}</p>
                <p>{t('characters.profile.tips.flaws')}</p>
                <p>{t('characters.profile.tips.relationships')}</p>
                <p>{t('characters.profile.tips.voice')}</p>
            </aside>
        </div>
    );
}
