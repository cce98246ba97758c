import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Dialog } from '../../components/Dialog';

import { errorText, shell } from '../../lib/bridge';
import { buildConfig } from '../../lib/buildConfig';
import { useOptionalAIInteraction } from '../ai';
import { platformName, previewText, reportBody, reportMailto, sourceLabel } from './reportEmail';

/** The program's version as the shell reports it; "unknown" when it cannot say. */
function useAppVersion(): string {
    const [version, setVersion] = useState('unknown');
    useEffect(() => {
        let live = true;
        shell
            .appVersion()
            .then((v) => live && setVersion(v))
            .catch((error: unknown) => console.error('Failed to read the application version:', errorText(error)));
        return () => {
            live = false;
        };
    }, []);
    return version;
}

export function ReportAIContentDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
    const { t } = useTranslation();
    const interaction = useOptionalAIInteraction()?.lastInteraction ?? null;
    const version = useAppVersion();
    const [description, setDescription] = useState('');
    const [includeInteraction, setIncludeInteraction] = useState(false);
    const textAreaRef = useRef<HTMLTextAreaElement>(null);

    const submit = () => {
        const body = reportBody(
            description,
            version,
            platformName(navigator.userAgent),
            includeInteraction ? interaction : null,
        );
        shell
            .openUrl(reportMailto(buildConfig.helpAddress, version, body))
            .catch((error: unknown) => console.error('Failed to open the mail client:', errorText(error)));
        setDescription('');
        setIncludeInteraction(false);
        onClose();
    };

    return (
        <Dialog isOpen={isOpen} onClose={onClose} title={t('report.title')} initialFocus={textAreaRef}>
            <p className="muted">{t('report.intro')}</p>
            <label className="field">
                <span className="field-label">{t('report.describe')}</span>
                <textarea
                    ref={textAreaRef}
                    rows={4}
                    value={description}
                    placeholder={t('report.placeholder')}
                    onChange={(e) => setDescription(e.target.value)}
                />
            </label>
            {interaction ? (
                <>
                    <label className="checkbox">
                        <input
                            type="checkbox"
                            checked={includeInteraction}
                            onChange={(e) => setIncludeInteraction(e.target.checked)}
                        />
                        <span>{t('report.includeInteraction')}</span>
                    </label>
                    {includeInteraction && (
                        <>
                            <p className="notice">
                                <strong>{t('report.privacyTitle')}</strong> {t('report.privacyText')}
                            </p>
                            <div className="interaction-preview">
                                <h4>{t('report.lastInteraction')}</h4>
                                <p>{sourceLabel(interaction.source)}</p>
                                <p>
                                    <strong>{t('report.prompt')}</strong> {previewText(interaction.prompt)}
                                </p>
                                <p>
                                    <strong>{t('report.response')}</strong> {previewText(interaction.response)}
                                </p>
                            </div>
                        </>
                    )}
                </>
            ) : (
                <p className="muted">{t('report.noInteraction')}</p>
            )}
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button
                    type="button"
                    className="btn btn-primary"
                    disabled={description.trim() === ''}
                    onClick={submit}
                >
                    {t('report.submit')}
                </button>
            </div>
        </Dialog>
    );
}
