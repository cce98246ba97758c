import { useEffect, useRef, useState } from 'react';

import { useOptionalAIInteraction } from '../frame/AIInteractionProvider';
import { Modal } from '../frame/Modal';
import { errorText, shell } from '../lib/bridge';
import { buildConfig } from '../lib/buildConfig';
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
    const interaction = useOptionalAIInteraction()?.lastInteraction ?? null;
    const version = useAppVersion();
    const [description, setDescription] = useState('');
    const [includeInteraction, setIncludeInteraction] = useState(false);
    const textAreaRef = useRef<HTMLTextAreaElement>(null);

    useEffect(() => {
        if (!isOpen) return;
        const frame = requestAnimationFrame(() => textAreaRef.current?.focus());
        return () => cancelAnimationFrame(frame);
    }, [isOpen]);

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
        <Modal isOpen={isOpen} onClose={onClose} title="Report Inappropriate AI Content">
            <p className="muted">
                If AI-generated content was inappropriate, harmful, or violates our guidelines, please describe the
                issue below. Your report helps us improve content safety.
            </p>
            <label className="field">
                <span className="field-label">Describe the Issue</span>
                <textarea
                    ref={textAreaRef}
                    rows={4}
                    value={description}
                    placeholder="Please describe what the AI generated that was inappropriate..."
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
                        <span>Include last AI interaction data (prompt &amp; response)</span>
                    </label>
                    {includeInteraction && (
                        <>
                            <p className="notice">
                                <strong>Privacy Notice:</strong> By including AI interaction data, you consent to
                                share the prompt you sent and the AI&apos;s response with our team. This data will
                                only be used for debugging and improving content safety. No other personal data is
                                collected.
                            </p>
                            <div className="interaction-preview">
                                <h4>Last AI Interaction</h4>
                                <p>{sourceLabel(interaction.source)}</p>
                                <p>
                                    <strong>Prompt:</strong> {previewText(interaction.prompt)}
                                </p>
                                <p>
                                    <strong>Response:</strong> {previewText(interaction.response)}
                                </p>
                            </div>
                        </>
                    )}
                </>
            ) : (
                <p className="muted">No recent AI interaction detected. You can still submit a general report.</p>
            )}
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" onClick={onClose}>
                    Cancel
                </button>
                <button
                    type="button"
                    className="btn btn-primary"
                    disabled={description.trim() === ''}
                    onClick={submit}
                >
                    Create Email Report
                </button>
            </div>
        </Modal>
    );
}
