// The shared dialog frame: mounted into the page body, keeps the focus inside while open and gives
// it back to the element that had it when it closes.
import { X } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export const MODAL_CLOSE_DELAY_MS = 300;

const FOCUSABLE =
    'a[href], button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

export type ModalWidth = 'sm' | 'md' | 'lg' | 'xl' | '2xl';

let modalCounter = 0;

export interface ModalProps {
    isOpen: boolean;
    onClose: () => void;
    title: string;
    children?: ReactNode;
    /** The largest width the dialog may take; "lg" is 32rem. */
    width?: ModalWidth;
}

export function Modal({ isOpen, onClose, title, children, width = 'lg' }: ModalProps) {
    const [mounted, setMounted] = useState(isOpen);
    const [visible, setVisible] = useState(false);
    const [titleId] = useState(() => `modal-title-${++modalCounter}`);
    const dialogRef = useRef<HTMLDivElement>(null);
    const onCloseRef = useRef(onClose);
    onCloseRef.current = onClose;

    useEffect(() => {
        if (isOpen) {
            setMounted(true);
            const frame = requestAnimationFrame(() => setVisible(true));
            return () => cancelAnimationFrame(frame);
        }
        setVisible(false);
        const timer = setTimeout(() => setMounted(false), MODAL_CLOSE_DELAY_MS);
        return () => clearTimeout(timer);
    }, [isOpen]);

    useEffect(() => {
        if (!isOpen) return;
        const previouslyFocused = document.activeElement as HTMLElement | null;
        const frame = requestAnimationFrame(() => {
            dialogRef.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
        });
        const onKeyDown = (event: KeyboardEvent) => {
            if (event.key === 'Escape') {
                event.preventDefault();
                onCloseRef.current();
                return;
            }
            if (event.key !== 'Tab' || !dialogRef.current) return;
            const items = Array.from(dialogRef.current.querySelectorAll<HTMLElement>(FOCUSABLE));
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
        document.addEventListener('keydown', onKeyDown);
        return () => {
            cancelAnimationFrame(frame);
            document.removeEventListener('keydown', onKeyDown);
            previouslyFocused?.focus?.();
        };
    }, [isOpen]);

    if (!mounted) return null;
    return createPortal(
        <div className={`overlay modal-overlay ${visible ? 'is-visible' : ''}`} onClick={onClose}>
            <div
                ref={dialogRef}
                className={`dialog modal modal-${width} ${visible ? 'is-visible' : ''}`}
                role="dialog"
                aria-modal="true"
                aria-labelledby={titleId}
                onClick={(e) => e.stopPropagation()}
            >
                <div className="modal-header">
                    <h2 id={titleId}>{title}</h2>
                    <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
                        <X size={18} />
                    </button>
                </div>
                <div className="modal-body">{children}</div>
            </div>
        </div>,
        document.body,
    );
}
