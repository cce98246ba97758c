// The "general" category: the interface language, the telemetry switch and the program's updates.
import { Check, Download, Loader2, RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText, shell } from '../../../lib/bridge';
import { isTelemetryEnabled, TELEMETRY_STORAGE_KEY } from '../../../lib/telemetry/telemetrySwitch';
import { changeLanguage, LANGUAGES } from '../../../lib/translations/i18n';
import { useUpdaterContext } from '../../updates';
import { Switch } from '../Switch';

/** The offered language a stored code stands for: itself, its language part (de-DE), else English. */
export function offeredLanguage(code: string | undefined): string {
    if (!code) return 'en';
    const codes = LANGUAGES.map((l) => l.code as string);
    if (codes.includes(code)) return code;
    const base = code.split('-')[0] as string;
    return codes.includes(base) ? base : 'en';
}

function UpdatesBlock() {
    const { t } = useTranslation();
    const u = (key: string) => `settings.updates.${key}`;
    const { state, checkForUpdates, installUpdate } = useUpdaterContext();
    const [version, setVersion] = useState<string | null>(null);

    useEffect(() => {
        let cancelled = false;
        shell
            .appVersion()
            .then((v) => !cancelled && setVersion(v))
            .catch((e: unknown) => {
                console.error('Failed to read the version:', errorText(e));
                if (!cancelled) setVersion('unknown');
            });
        return () => {
            cancelled = true;
        };
    }, []);

    const { status } = state;
    let button;
    if (status === 'available' && state.availableUpdate) {
        button = (
            <button type="button" className="btn btn-primary" onClick={() => void installUpdate()}>
                <Download size={14} aria-hidden /> {t(u('install'), { version: state.availableUpdate.version })}
            </button>
        );
    } else {
        const busy = status === 'checking' || status === 'downloading';
        button = (
            <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => void checkForUpdates()}>
                {status === 'checking' ? (
                    <>
                        <Loader2 size={14} className="spin" aria-hidden /> {t(u('checking'))}
                    </>
                ) : status === 'up-to-date' ? (
                    <>
                        <Check size={14} aria-hidden /> {t(u('upToDate'))}
                    </>
                ) : status === 'downloading' ? (
                    t(u('downloading'), { progress: state.downloadProgress ?? 0 })
                ) : (
                    <>
                        <RefreshCw size={14} aria-hidden /> {t(u('check'))}
                    </>
                )}
            </button>
        );
    }
    return (
        <div className="settings-block">
            <h4>{t(u('title'))}</h4>
            <div className="settings-row">
                <span data-testid="app-version">
                    {version === null ? '' : t(u('currentVersion'), { version: version === 'unknown' ? version : `v${version}` })}
                </span>
                {button}
            </div>
        </div>
    );
}

export function GeneralSettings() {
    const { t, i18n } = useTranslation();
    const [telemetry, setTelemetry] = useState(() => isTelemetryEnabled());

    const onTelemetry = (on: boolean) => {
        localStorage.setItem(TELEMETRY_STORAGE_KEY, on ? 'true' : 'false');
        setTelemetry(on);
        toast.info(t('settings.privacy.restartRequired'));
    };

    return (
        <section className="settings-pane general-settings">
            <h3>{t('settings.general.title')}</h3>
            <div className="field">
                <label className="field-label" htmlFor="settings-language">
                    {t('settings.general.language')}
                </label>
                <select
                    id="settings-language"
                    aria-describedby="settings-language-desc"
                    value={offeredLanguage(i18n.language)}
                    onChange={(e) =>
                        void changeLanguage(e.target.value).catch((err: unknown) =>
                            console.error('Failed to change language:', errorText(err)),
                        )
                    }
                >
                    {LANGUAGES.map((l) => (
                        <option key={l.code} value={l.code}>
                            {l.name}
                        </option>
                    ))}
                </select>
                <span className="settings-description" id="settings-language-desc">
                    {t('settings.general.languageDesc')}
                </span>
            </div>

            <div className="settings-block">
                <h4>{t('settings.privacy.title')}</h4>
                <div className="settings-row">
                    <div>
                        <div className="settings-row-title" id="telemetry-label">
                            {t('settings.privacy.telemetry')}
                        </div>
                        <div className="settings-description">
                            <Trans i18nKey="settings.privacy.telemetryDesc" components={{ strong: <strong /> }} />
                        </div>
                    </div>
                    <Switch checked={telemetry} labelledBy="telemetry-label" onChange={onTelemetry} />
                </div>
            </div>

            <UpdatesBlock />
        </section>
    );
}
