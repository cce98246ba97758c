// Checkpoints of the whole book: made with a description, listed newest first, restored (after the
// pending saves are written, then the interface reloads) and deleted.
import { History, Loader2, RefreshCw, RotateCcw, Save, Trash2 } from 'lucide-react';
import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { ConfirmDialog } from '../../components/ConfirmDialog';
import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import { reloadPage } from '../../lib/pageReload';
import { useLoaded } from '../../lib/useLoaded';
import type { ProjectSnapshotHeader } from '../../lib/records';
import { restoreSnapshot } from '../../lib/workspace';
import { unsavedCopies } from '../editor';
import { localDateTime, newestFirst } from './snapshotTime';
import './book.css';

export interface TimeMachineViewProps {
    bookId: string | null;
}

type Asking = { kind: 'restore' | 'delete'; id: string } | null;

export function TimeMachineView({ bookId }: TimeMachineViewProps) {
    const { t, i18n } = useTranslation();
    const [creating, setCreating] = useState(false);
    const [restoring, setRestoring] = useState(false);
    const [description, setDescription] = useState('');
    const [asking, setAsking] = useState<Asking>(null);
    const [reloads, setReloads] = useState(0);
    const reload = useCallback(() => setReloads((n) => n + 1), []);

    const { value: snapshots, loading, refreshing, setValue: setSnapshots } = useLoaded(
        { scope: bookId, revision: reloads },
        () => api.getProjectSnapshots(bookId as string).then(newestFirst),
        [] as ProjectSnapshotHeader[],
        (error) => {
            console.error('Failed to load snapshots:', errorText(error));
            toast.error(t('time_machine.toasts.loadFailed'), { description: errorText(error) });
        },
    );

    if (!bookId) {
        return (
            <div className="book-view book-view-empty">
                <p className="muted">{t('time_machine.noBook')}</p>
            </div>
        );
    }

    const create = async () => {
        if (creating) return;
        if (!description.trim()) {
            toast.error(t('time_machine.toasts.descRequired'));
            return;
        }
        setCreating(true);
        try {
            await api.createProjectSnapshot(bookId, description);
            setDescription('');
            toast.success(t('time_machine.toasts.created'));
            reload();
        } catch (error) {
            console.error('Failed to create snapshot:', errorText(error));
            toast.error(t('time_machine.toasts.createFailed'), { description: errorText(error) });
        } finally {
            setCreating(false);
        }
    };

    const restore = async (id: string) => {
        setRestoring(true);
        try {
            await restoreSnapshot(id);
        } catch (error) {
            console.error('Failed to restore snapshot:', errorText(error));
            toast.error(t('time_machine.toasts.restoreFailed'), { description: errorText(error) });
            setRestoring(false);
            return;
        }
        // Copies of unsaved chapter text were typed over the text now replaced: none may come back.
        const restored = await api.getNodes(bookId).then(
            (nodes) => nodes.map((n) => n.id),
            () => undefined,
        );
        unsavedCopies.dropAll(restored);
        toast.success(t('time_machine.toasts.restored'));
        reloadPage();
    };

    const remove = async (id: string) => {
        try {
            await api.deleteProjectSnapshot(id);
            setSnapshots((list) => list.filter((s) => s.id !== id));
            toast.success(t('time_machine.toasts.deleted'));
        } catch (error) {
            console.error('Failed to delete snapshot:', errorText(error));
            toast.error(t('time_machine.toasts.deleteFailed'), { description: errorText(error) });
        }
    };

    // The same for every row: looked up once per drawing, not once per row.
    const untitled = t('time_machine.untitled');
    const restoreText = t('time_machine.restore');
    const restoreTip = t('time_machine.revertTooltip');
    const deleteTip = t('time_machine.deleteTooltip');
    return (
        <div className="book-view time-machine">
            <header className="book-view-header">
                <History size={24} aria-hidden />
                <div>
                    <h1>{t('time_machine.title')}</h1>
                    <p className="muted">{t('time_machine.desc')}</p>
                </div>
            </header>
            <section className="book-card">
                <h2>{t('time_machine.newCheckpoint')}</h2>
                <div className="checkpoint-form">
                    <input
                        value={description}
                        aria-label={t('time_machine.newCheckpoint')}
                        placeholder={t('time_machine.placeholder')}
                        onChange={(e) => setDescription(e.target.value)}
                        onKeyDown={(e) => {
                            if (e.key === 'Enter') {
                                e.preventDefault();
                                void create();
                            }
                        }}
                    />
                    <button type="button" className="btn btn-primary" disabled={creating} onClick={() => void create()}>
                        {creating ? <Loader2 className="spin" size={16} aria-hidden /> : <Save size={16} aria-hidden />}{' '}
                        {creating ? t('time_machine.creating') : t('time_machine.saveCheckpoint')}
                    </button>
                </div>
            </section>
            <section className="checkpoints">
                <div className="checkpoints-header">
                    <h2>{t('summary_view.timeMachine')}</h2>
                    <button
                        type="button"
                        className="icon-button"
                        aria-label={t('time_machine.refresh')}
                        disabled={refreshing}
                        onClick={reload}
                    >
                        <RefreshCw size={16} className={refreshing ? 'spin' : undefined} aria-hidden />
                    </button>
                </div>
                {loading ? (
                    <p className="muted">{t('time_machine.loading')}</p>
                ) : snapshots.length === 0 ? (
                    <p className="muted">{t('time_machine.noSnapshots')}</p>
                ) : (
                    <ul className="checkpoint-list">
                        {snapshots.map((snapshot) => (
                            <li key={snapshot.id} className="checkpoint-row">
                                <div className="checkpoint-text">
                                    <span className="checkpoint-description">
                                        {snapshot.description || untitled}
                                    </span>
                                    <span className="muted checkpoint-time">
                                        {t('time_machine.createdAt', { time: localDateTime(snapshot.created_at, i18n.language) })}
                                    </span>
                                </div>
                                <div className="checkpoint-actions">
                                    <button
                                        type="button"
                                        className="btn btn-secondary btn-small"
                                        title={restoreTip}
                                        disabled={restoring}
                                        onClick={() => setAsking({ kind: 'restore', id: snapshot.id })}
                                    >
                                        <RotateCcw size={14} aria-hidden /> {restoreText}
                                    </button>
                                    <button
                                        type="button"
                                        className="icon-button"
                                        aria-label={deleteTip}
                                        title={deleteTip}
                                        onClick={() => setAsking({ kind: 'delete', id: snapshot.id })}
                                    >
                                        <Trash2 size={16} aria-hidden />
                                    </button>
                                </div>
                            </li>
                        ))}
                    </ul>
                )}
            </section>
            <ConfirmDialog
                isOpen={asking?.kind === 'restore'}
                onClose={() => setAsking(null)}
                onConfirm={() => {
                    if (asking) void restore(asking.id);
                }}
                title={restoreText}
                message={t('time_machine.confirm.restore')}
                variant="warning"
            />
            <ConfirmDialog
                isOpen={asking?.kind === 'delete'}
                onClose={() => setAsking(null)}
                onConfirm={() => {
                    if (asking) void remove(asking.id);
                }}
                title={deleteTip}
                message={t('time_machine.confirm.delete')}
                variant="danger"
            />
        </div>
    );
}
