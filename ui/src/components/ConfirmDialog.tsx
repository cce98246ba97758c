import { AlertTriangle } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { Dialog } from './Dialog';

export type ConfirmVariant = 'danger' | 'warning' | 'info';

export interface ConfirmDialogProps {
    isOpen: boolean;
    onClose: () => void;
    onConfirm: () => void;
    title: string;
    message: string;
    confirmText?: string;
    cancelText?: string;
    variant?: ConfirmVariant;
}

export function ConfirmDialog({
    isOpen,
    onClose,
    onConfirm,
    title,
    message,
    confirmText,
    cancelText,
    variant = 'danger',
}: ConfirmDialogProps) {
    const { t } = useTranslation();
    return (
        <Dialog
            isOpen={isOpen}
            onClose={onClose}
            title={title}
            role="alertdialog"
            width="md"
            className="confirm-dialog"
            testId="confirm-backdrop"
            icon={<AlertTriangle className={`confirm-icon variant-${variant}`} size={22} aria-hidden />}
        >
            <p className="confirm-message">{message}</p>
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" onClick={onClose}>
                    {cancelText ?? t('common.cancel')}
                </button>
                <button
                    type="button"
                    className={`btn btn-variant-${variant}`}
                    onClick={() => {
                        onConfirm();
                        onClose();
                    }}
                >
                    {confirmText ?? t('common.confirm')}
                </button>
            </div>
        </Dialog>
    );
}
