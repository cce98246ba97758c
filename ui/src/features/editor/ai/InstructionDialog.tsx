// The continue and refine dialogs: one instruction box, Mod+Enter starts, Escape or Cancel closes
// and clears.
import { useTranslation } from 'react-i18next';

import { Dialog } from '../../../components/Dialog';

export function InstructionDialog({
    isOpen,
    title,
    prompt,
    placeholder,
    startLabel,
    value,
    onChange,
    onStart,
    onCancel,
}: {
    isOpen: boolean;
    title: string;
    prompt: string;
    placeholder: string;
    startLabel: string;
    value: string;
    onChange: (value: string) => void;
    onStart: () => void;
    onCancel: () => void;
}) {
    const { t } = useTranslation();
    return (
        <Dialog isOpen={isOpen} onClose={onCancel} title={title}>
            <label className="field">
                <span>{prompt}</span>
                <textarea
                    rows={4}
                    value={value}
                    placeholder={placeholder}
                    autoFocus
                    onChange={(e) => onChange(e.target.value)}
                    onKeyDown={(e) => {
                        if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
                            e.preventDefault();
                            onStart();
                        }
                    }}
                />
            </label>
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" onClick={onCancel}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="btn btn-primary" onClick={onStart}>
                    {startLabel}
                </button>
            </div>
        </Dialog>
    );
}
