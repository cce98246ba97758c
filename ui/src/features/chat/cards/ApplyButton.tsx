// The add-or-update button shared by the character, lore and timeline cards.
import { Check, Loader2, Plus, RefreshCw } from 'lucide-react';
import { useTranslation } from 'react-i18next';

export function ApplyButton({
    exists,
    applied,
    running,
    onPress,
    addLabel,
    updateLabel,
}: {
    exists: boolean;
    applied: boolean;
    running: boolean;
    onPress: () => void;
    addLabel?: string;
    updateLabel?: string;
}) {
    const { t } = useTranslation();
    if (applied)
        return (
            <span className="suggestion-badge is-applied">
                <Check size={12} aria-hidden /> {exists ? t('chat.cards.updated') : t('chat.cards.added')}
            </span>
        );
    const Icon = running ? Loader2 : exists ? RefreshCw : Plus;
    const idle = exists ? (updateLabel ?? t('chat.cards.update')) : (addLabel ?? t('chat.cards.add'));
    return (
        <button type="button" className="btn btn-primary btn-small" onClick={onPress} disabled={running}>
            <Icon size={14} className={running ? 'is-spinning' : undefined} aria-hidden />
            {running ? (exists ? t('chat.cards.updating') : t('chat.cards.adding')) : idle}
        </button>
    );
}
