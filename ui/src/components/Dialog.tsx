// The one dialog of the interface: the page's native modal dialog, so the browser makes the rest of
// the page inert and turns Escape into a "cancel" that closes it. The focus goes inside when it
// opens, wraps around at its ends and goes back to the element that had it when it closes.
import { X } from 'lucide-react';
import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';

const FOCUSABLE =
    'a[href], button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

export type DialogWidth = 'sm' | 'md' | 'lg' | 'xl' | '2xl';

export interface DialogProps {
    isOpen: boolean;
    onClose: () => void;
    /** The dialog's accessible name, shown as its heading unless `hideTitle`. */
    title: string;
    children?: ReactNode;
    /** The largest width the dialog may take; "lg" is 32rem. */
    width?: DialogWidth;
    /** A class of the dialog's own look beside the shared one. */
    className?: string;
    role?: 'dialog' | 'alertdialog';
    hideTitle?: boolean;
    /** A click beside the dialog closes it unless this is false. */
    closeOnBackdrop?: boolean;
    /** Where the focus goes on opening; the first control otherwise. */
    initialFocus?: RefObject<HTMLElement | null>;
    testId?: string;
    /** Drawn before the heading (the confirm dialog's warning sign). */
    icon?: ReactNode;
}

function focusables(root: HTMLElement): HTMLElement[] {
    return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

export function Dialog({
    isOpen,
    onClose,
    title,
    children,
    width = 'lg',
    className,
    role = 'dialog',
    hideTitle = false,
    closeOnBackdrop = true,
    initialFocus,
    testId,
    icon,
}: DialogProps) {
    const { t } = useTranslation();
    const titleId = useId();
    const dialogRef = useRef<HTMLDialogElement>(null);
    const onCloseRef = useRef(onClose);
    useEffect(() => {
        onCloseRef.current = onClose;
    });

    useEffect(() => {
        const dialog = dialogRef.current;
        if (!isOpen || !dialog) return;
        const previouslyFocused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        if (!dialog.open) dialog.showModal();
        // showModal() itself focuses the dialog's first control (its Close button): the control asked
        // for takes the focus from it.
        const asked = initialFocus?.current;
        if (asked) asked.focus();
        else if (!dialog.contains(document.activeElement)) focusables(dialog)[0]?.focus();

        // Escape: the page's "cancel". The caller's state decides whether the dialog stays.
        const onCancel = (event: Event) => {
            event.preventDefault();
            onCloseRef.current();
        };
        dialog.addEventListener('cancel', onCancel);
        return () => {
            dialog.removeEventListener('cancel', onCancel);
            if (dialog.open) dialog.close();
            previouslyFocused?.focus();
        };
    }, [isOpen, initialFocus]);

    if (!isOpen) return null;

    const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
        if (event.key !== 'Tab' || !dialogRef.current) return;
        const items = focusables(dialogRef.current);
        const first = items[0];
        const last = items[items.length - 1];
        if (!first || !last) return;
        if (event.shiftKey && document.activeElement === first) {
            event.preventDefault();
            last.focus();
        } else if (!event.shiftKey && document.activeElement === last) {
            event.preventDefault();
            first.focus();
        }
    };

    return (
        <dialog
            ref={dialogRef}
            className={`dialog dialog-${width} ${className ?? ''}`}
            role={role === 'alertdialog' ? 'alertdialog' : undefined}
            aria-modal="true"
            aria-labelledby={hideTitle ? undefined : titleId}
            aria-label={hideTitle ? title : undefined}
            data-testid={testId}
            onKeyDown={onKeyDown}
            // A click on the dialog element itself lands beside its content: on the backdrop.
            onClick={(event) => {
                if (closeOnBackdrop && event.target === event.currentTarget) onClose();
            }}
        >
            <div className="dialog-content">
                <div className={`dialog-header ${hideTitle ? 'is-bare' : ''}`}>
                    {icon}
                    {!hideTitle && <h2 id={titleId}>{title}</h2>}
                    <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
                        <X size={18} />
                    </button>
                </div>
                <div className="dialog-body">{children}</div>
            </div>
        </dialog>
    );
}
