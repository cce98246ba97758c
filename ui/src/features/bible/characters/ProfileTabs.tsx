// The profile and timeline tabs under the character's header.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { TimelineEvent } from '../../../lib/records';
import { CharacterTimeline } from './CharacterTimeline';
import type { Draft, ProfileField } from './profile';
import { ProfileForm } from './ProfileForm';

export interface ProfileTabsProps {
    shown: Draft;
    timeline: TimelineEvent[];
    onEdit: (field: ProfileField, value: string) => void;
}

export function ProfileTabs({ shown, timeline, onEdit }: ProfileTabsProps) {
    const { t } = useTranslation();
    const [tab, setTab] = useState<'profile' | 'timeline'>('profile');
    const tabButton = (id: 'profile' | 'timeline', label: string) => (
        <button
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? 'is-active' : ''}
            onClick={() => setTab(id)}
        >
            {label}
        </button>
    );
    return (
        <>
            <div className="character-tabs" role="tablist">
                {tabButton('profile', t('characters.profile.tabProfile'))}
                {tabButton('timeline', t('characters.profile.tabTimeline', { count: timeline.length }))}
            </div>
            {tab === 'profile' ? (
                <ProfileForm profile={shown.profile} loaded={shown.loaded} onEdit={onEdit} />
            ) : (
                <div role="tabpanel">
                    <CharacterTimeline name={shown.name} events={timeline} />
                </div>
            )}
        </>
    );
}
