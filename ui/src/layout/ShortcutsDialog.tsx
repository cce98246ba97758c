import { X } from 'lucide-react';

import { ShortcutList } from './ShortcutList';

/** Only its close button closes it. */
export function ShortcutsDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
    if (!isOpen) return null;
    return (
        <div className="overlay">
            <div className="dialog shortcuts-dialog" role="dialog" aria-modal="true" aria-label="Keyboard Shortcuts">
                <div className="modal-header">
                    <h2>Keyboard Shortcuts</h2>
                    <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
                        <X size={18} />
                    </button>
                </div>
                <ShortcutList />
            </div>
        </div>
    );
}
