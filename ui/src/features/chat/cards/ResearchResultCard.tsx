import { Brain, Check, ExternalLink, Sparkles } from 'lucide-react';
import { useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { openExternalAddress } from '../../../lib/links';
import type { ResearchSource } from '../../../lib/records';
import MarkdownView from '../MarkdownView';
import { hostName } from './cardRules';

function openSource(event: MouseEvent<HTMLAnchorElement>): void {
    event.preventDefault();
    openExternalAddress(event.currentTarget.getAttribute('href') ?? '');
}

export function ResearchResultCard({
    source,
    pinned,
    onPin,
}: {
    source: ResearchSource;
    pinned: boolean;
    onPin: () => Promise<void>;
}) {
    const { t } = useTranslation();
    const [fullText, setFullText] = useState(false);
    const [pinning, setPinning] = useState(false);
    const knowledge = source.source_type === 'llm_knowledge';

    return (
        <div className={`suggestion-card research-card ${knowledge ? 'is-knowledge' : ''}`}>
            <div className="suggestion-card-head">
                {knowledge ? (
                    <h4 className="suggestion-card-title">
                        <Brain size={14} aria-hidden /> <Sparkles size={12} aria-hidden /> {source.title}
                    </h4>
                ) : (
                    <h4 className="suggestion-card-title">
                        <a href={source.url} target="_blank" rel="noopener noreferrer" onClick={openSource} onAuxClick={openSource}>
                            {source.title}
                            <ExternalLink size={12} className="research-link-icon" aria-hidden />
                        </a>
                    </h4>
                )}
            </div>
            <div className="research-origin">
                {knowledge ? (
                    <>
                        <span>{t('chat.cards.knowledgeBase')}</span>
                        <span className="suggestion-badge">{t('chat.cards.directAnswer')}</span>
                    </>
                ) : (
                    <span>{hostName(source.url)}</span>
                )}
                {!source.is_quality && <span className="suggestion-badge is-warning">{t('chat.cards.lowQuality')}</span>}
            </div>
            <MarkdownView text={source.summary ?? ''} />
            <button type="button" className="link-button" aria-expanded={fullText} onClick={() => setFullText(!fullText)}>
                {fullText ? t('chat.cards.hideFullText') : t('chat.cards.viewFullText')}
            </button>
            {fullText && <pre className="suggestion-scroll research-full-text">{source.raw_content}</pre>}
            {pinned ? (
                <span className="suggestion-badge is-applied">
                    <Check size={12} aria-hidden /> {t('chat.cards.pinned')}
                </span>
            ) : (
                <button
                    type="button"
                    className="btn btn-secondary btn-small"
                    disabled={pinning}
                    onClick={() => {
                        setPinning(true);
                        void onPin().finally(() => setPinning(false));
                    }}
                >
                    {t('chat.cards.addToPinboard')}
                </button>
            )}
        </div>
    );
}
