import { AlertTriangle } from 'lucide-react';
import { useTranslation } from 'react-i18next';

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
    if (!isOpen) return null;
    return (
        <div className="overlay" data-testid="confirm-backdrop" onClick={onClose}>
            <div
                className="dialog confirm-dialog"
                role="alertdialog"
                aria-modal="true"
                aria-label={title}
                onClick={(e) => e.stopPropagation()}
            >
                <div className="confirm-header">
                    <AlertTriangle className={`confirm-icon variant-${variant}`} size={22} aria-hidden />
                    <h2>{title}</h2>
                </div>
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
            </div>
        </div>
    );
}
