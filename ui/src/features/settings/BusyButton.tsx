// A button that shows a spinner and its busy text while its work runs, and is disabled meanwhile.
import { Loader2, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';

export function BusyButton({
    busy,
    busyText,
    icon: Icon,
    className = 'btn btn-primary',
    disabled = false,
    onClick,
    children,
}: {
    busy: boolean;
    busyText: string;
    icon?: LucideIcon;
    className?: string;
    disabled?: boolean;
    onClick: () => void;
    children: ReactNode;
}) {
    return (
        <button type="button" className={className} disabled={busy || disabled} onClick={onClick}>
            {busy ? (
                <>
                    <Loader2 size={14} className="spin" aria-hidden /> {busyText}
                </>
            ) : (
                <>
                    {Icon && <Icon size={14} aria-hidden />} {children}
                </>
            )}
        </button>
    );
}
