// The review of generated text: keep it, ask again, or throw it away.
import { Trans, useTranslation } from 'react-i18next';

export function AIResultBar({
    wordCount,
    onKeep,
    onTryAgain,
    onDiscard,
}: {
    wordCount: number;
    onKeep: () => void;
    onTryAgain: () => void;
    onDiscard: () => void;
}) {
    const { t } = useTranslation();
    return (
        <div className="ai-result-bar" role="status" aria-live="polite">
            <span className="pulse-dot" aria-hidden />
            <span>
                <Trans i18nKey="editor.resultBar.generated" values={{ count: wordCount }} components={{ strong: <strong /> }} />
            </span>
            <button type="button" className="btn btn-primary btn-small" title={t('editor.resultBar.keepTip')} onClick={onKeep}>
                {t('editor.resultBar.keep')}
            </button>
            <button
                type="button"
                className="btn btn-secondary btn-small"
                title={t('editor.resultBar.tryAgainTip')}
                onClick={onTryAgain}
            >
                {t('editor.resultBar.tryAgain')}
            </button>
            <button
                type="button"
                className="btn btn-secondary btn-small"
                title={t('editor.resultBar.discardTip')}
                onClick={onDiscard}
            >
                {t('editor.resultBar.discard')}
            </button>
        </div>
    );
}
