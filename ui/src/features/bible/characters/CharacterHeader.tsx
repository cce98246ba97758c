// The character's header: the portrait, the name, the actions (generate the profile, chat, make a
// portrait, keep its style) and the save state.
import { Bookmark, Image as ImageIcon, MessageCircle, Sparkles } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { Bytes } from '../../../lib/records';
import { AutosaveIndicator, type Autosave } from '../../forms';
import { AvatarUploader } from './AvatarUploader';
import type { CharacterValues, Draft } from './profile';

export interface CharacterHeaderProps {
    nodeId: string;
    shown: Draft;
    picture: Bytes | null;
    generating: boolean;
    autosave: Autosave<CharacterValues>;
    onName: (name: string) => void;
    onPictureChanged: () => void;
    onGenerate: () => void;
    onChat: () => void;
    onPortrait: () => void;
    onRecipe: () => void;
}

export function CharacterHeader(props: CharacterHeaderProps) {
    const { t } = useTranslation();
    const { shown, generating } = props;
    return (
        <header className="character-header">
            <AvatarUploader nodeId={props.nodeId} currentImage={props.picture} onUploadSuccess={props.onPictureChanged} />
            <div className="character-heading">
                <input
                    className="character-name"
                    value={shown.name}
                    disabled={!shown.loaded}
                    aria-label={t('characters.profile.name')}
                    placeholder={t('characters.profile.name')}
                    onChange={(e) => props.onName(e.target.value)}
                />
                <div className="character-actions">
                    <button
                        type="button"
                        className="btn btn-primary"
                        disabled={generating || !shown.loaded}
                        onClick={props.onGenerate}
                    >
                        <Sparkles size={16} aria-hidden className={generating ? 'spin' : undefined} />{' '}
                        {generating ? t('common.generating') : t('characters.profile.generate')}
                    </button>
                    <button type="button" className="btn btn-secondary" onClick={props.onChat}>
                        <MessageCircle size={16} aria-hidden /> {t('characters.profile.chat')}
                    </button>
                    <button type="button" className="btn btn-secondary" disabled={generating} onClick={props.onPortrait}>
                        <ImageIcon size={16} aria-hidden />{' '}
                        {generating ? t('common.generating') : t('characters.profile.generateAvatar')}
                    </button>
                    {props.picture && (
                        <button
                            type="button"
                            className="btn btn-secondary"
                            title={t('characters.profile.saveRecipeTip')}
                            onClick={props.onRecipe}
                        >
                            <Bookmark size={16} aria-hidden /> {t('characters.recipe.title')}
                        </button>
                    )}
                </div>
            </div>
            <div className="character-status">
                <AutosaveIndicator autosave={props.autosave} />
            </div>
        </header>
    );
}
