// The open book's data management: the rebuild of its semantic index, with the count of chapters
// indexed in the notice.
import { RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { Book } from '../../../lib/records';
import { BusyButton } from '../BusyButton';

export function RebuildIndexBlock({ book }: { book: Book }) {
    const { t } = useTranslation();
    const [rebuilding, setRebuilding] = useState(false);
    const mounted = useRef(true);
    useEffect(() => {
        mounted.current = true;
        return () => {
            mounted.current = false;
        };
    }, []);

    const rebuild = async () => {
        setRebuilding(true);
        try {
            const count = await api.reindexProjectVectors(book.id);
            toast.success(
                t('settings.ai.dataManagement.rebuildSuccess', {
                    count,
                    defaultValue: 'AI context rebuilt! Indexed {{count}} chapters.',
                }),
            );
        } catch (e) {
            console.error('Failed to reindex vectors:', errorText(e));
            toast.error(t('settings.ai.dataManagement.rebuildError', 'Failed to rebuild AI context.'), {
                description: errorText(e),
            });
        } finally {
            if (mounted.current) setRebuilding(false);
        }
    };

    return (
        <div className="settings-block">
            <h4>{t('settings.ai.dataManagement.title', 'Data Management')}</h4>
            <div className="settings-row">
                <div>
                    <div className="settings-row-title">{t('settings.ai.dataManagement.rebuildTitle', 'Rebuild AI Context')}</div>
                    <div className="settings-description">
                        {t(
                            'settings.ai.dataManagement.rebuildDesc',
                            "Clears and rebuilds the AI's knowledge of the current project.",
                        )}
                    </div>
                </div>
                <BusyButton
                    busy={rebuilding}
                    busyText={t('settings.ai.dataManagement.rebuilding', 'Rebuilding...')}
                    icon={RefreshCw}
                    className="btn btn-secondary"
                    onClick={() => void rebuild()}
                >
                    {t('settings.ai.dataManagement.rebuild', 'Rebuild')}
                </BusyButton>
            </div>
        </div>
    );
}
