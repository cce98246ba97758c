// Whether the cloud session is held, the sign-in through the desktop browser, and the sign-out.
import { Cloud, LogOut } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText, shell } from '../../../lib/bridge';
import { cloudApi } from '../../../lib/commandClient';
import { BusyButton } from '../BusyButton';

export function CloudAccountSection() {
    const { t } = useTranslation();
    const c = (key: string) => `settings.cloud.${key}`;
    const [connected, setConnected] = useState(false);
    const [connecting, setConnecting] = useState(false);

    useEffect(() => {
        let cancelled = false;
        cloudApi
            .getStatus()
            .then((status) => !cancelled && setConnected(Boolean(status?.connected)))
            .catch((e: unknown) => {
                console.error('Failed to check cloud status:', errorText(e));
                if (!cancelled) toast.error(t(c('statusFailed')), { description: errorText(e) });
            });
        return () => {
            cancelled = true;
        };
    }, [t]);

    const connect = async () => {
        setConnecting(true);
        try {
            await shell.cloudLogin();
            const status = await cloudApi.getStatus();
            setConnected(status?.connected ?? true);
            toast.success(t(c('connected')));
        } catch (e) {
            console.error('Cloud login failed:', errorText(e));
            toast.error(t(c('loginFailed')), { description: errorText(e) });
        } finally {
            setConnecting(false);
        }
    };

    const disconnect = async () => {
        try {
            await cloudApi.logout();
            setConnected(false);
            toast.success(t(c('disconnected')));
        } catch (e) {
            console.error('Logout failed:', errorText(e));
            toast.error(t(c('logoutFailed')), { description: errorText(e) });
        }
    };

    return (
        <div className="settings-block cloud-account">
            <h4>{t(c('title'))}</h4>
            <div className="settings-row">
                <div className="settings-inline">
                    <Cloud size={16} aria-hidden />
                    <span>{t(c('status'))}</span>
                    <strong data-testid="cloud-status">{t(connected ? c('statusConnected') : c('statusNotConnected'))}</strong>
                </div>
                {connected ? (
                    <button type="button" className="btn btn-secondary" onClick={() => void disconnect()}>
                        <LogOut size={14} aria-hidden /> {t(c('disconnect'))}
                    </button>
                ) : (
                    <BusyButton busy={connecting} busyText={t(c('connecting'))} onClick={() => void connect()}>
                        {t(c('connect'))}
                    </BusyButton>
                )}
            </div>
        </div>
    );
}
