import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { ConfirmDialog } from './ConfirmDialog';
import { Dialog } from './Dialog';

describe('shared dialogs', () => {
    it('gives a confirm dialog default buttons and lets the backdrop cancel', () => {
        const onClose = vi.fn();
        const onConfirm = vi.fn();
        render(<ConfirmDialog isOpen onClose={onClose} onConfirm={onConfirm} title="Delete?" message="Gone for good." />);
        expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
        fireEvent.click(screen.getByTestId('confirm-backdrop'));
        expect(onClose).toHaveBeenCalledTimes(1);
        expect(onConfirm).not.toHaveBeenCalled();
        fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
        expect(onConfirm).toHaveBeenCalledTimes(1);
        expect(onClose).toHaveBeenCalledTimes(2);
    });

    it('keeps the focus inside a dialog and gives it back when it closes', async () => {
        function Harness() {
            const [open, setOpen] = useState(false);
            return (
                <>
                    <button onClick={() => setOpen(true)}>Open</button>
                    <Dialog isOpen={open} onClose={() => setOpen(false)} title="Details">
                        <input aria-label="Name" />
                        <button>Save</button>
                    </Dialog>
                </>
            );
        }
        render(<Harness />);
        const opener = screen.getByRole('button', { name: 'Open' });
        opener.focus();
        fireEvent.click(opener);
        const close = screen.getByRole('button', { name: 'Close' });
        await waitFor(() => expect(close).toHaveFocus());
        expect(screen.getByRole('dialog', { name: 'Details' })).toBeInTheDocument();

        const save = screen.getByRole('button', { name: 'Save' });
        save.focus();
        fireEvent.keyDown(save, { key: 'Tab' });
        expect(close).toHaveFocus();
        fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
        expect(save).toHaveFocus();

        fireEvent.keyDown(document, { key: 'Escape' });
        expect(opener).toHaveFocus();
        await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    });
});
