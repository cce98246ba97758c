// The AI-not-configured rule: failures that point at missing or refused provider settings lead the
// user to the AI settings instead of showing the raw text.
import { AlertTriangle, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../lib/bridge';
import { workspaceActions } from '../../lib/workspace';

const NOT_CONFIGURED_MARKERS = ['configured', 'provider', '401', '403'];

/** Exact, case-sensitive substrings: "Configured" alone does not match. */
export function isAINotConfiguredError(text: string): boolean {
    return NOT_CONFIGURED_MARKERS.some((marker) => text.includes(marker));
}

export function AINotConfiguredNotice({ message, onClose }: { message: string; onClose: () => void }) {
    const { t } = useTranslation();
    return (
        <div className="ai-notice" role="alert">
            <AlertTriangle className="ai-notice-icon" size={18} aria-hidden />
            <div className="ai-notice-body">
                <p className="ai-notice-message">{message}</p>
                <p className="ai-notice-hint">{t('ai.notConfigured.hint')}</p>
                <button
                    type="button"
                    className="btn btn-primary btn-small"
                    onClick={() => {
                        workspaceActions.openAISettings();
                        onClose();
                    }}
                >
                    {t('ai.notConfigured.goToSettings')}
                </button>
            </div>
            <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
                <X size={14} />
            </button>
        </div>
    );
}

/** Shows the notice as a notification that stays until it is closed. */
export function showAINotConfiguredNotice(message: string): void {
    toast.custom((id) => <AINotConfiguredNotice message={message} onClose={() => toast.dismiss(id)} />, {
        duration: Infinity,
    });
}

/** How AI screens report a failure: the notice when the rule applies, else their own message. */
export function reportAIFailure(error: unknown, showOwnError: (text: string) => void): void {
    const text = errorText(error);
    if (isAINotConfiguredError(text)) showAINotConfiguredNotice(text);
    else showOwnError(text);
}
