import { useTranslation } from 'react-i18next';

import { Dialog } from '../../components/Dialog';
import { ShortcutList } from './ShortcutList';

/** Closed by its button or Escape; a click beside it leaves it open. */
export function ShortcutsDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
    const { t } = useTranslation();
    return (
        <Dialog
            isOpen={isOpen}
            onClose={onClose}
            title={t('help.shortcutsTitle')}
            width="2xl"
            className="shortcuts-dialog"
            closeOnBackdrop={false}
        >
            <ShortcutList />
        </Dialog>
    );
}
