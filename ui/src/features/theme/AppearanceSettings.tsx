import { Check } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { useTheme, type Theme } from './ThemeProvider';

const THEME_CARDS: { id: Theme; labelKey: string; descriptionKey: string }[] = [
    {
        id: 'modern',
        labelKey: 'settings.appearance.themes.modern.label',
        descriptionKey: 'settings.appearance.themes.modern.description',
    },
    {
        id: 'cozy',
        labelKey: 'settings.appearance.themes.cozy.label',
        descriptionKey: 'settings.appearance.themes.cozy.description',
    },
    {
        id: 'hacker',
        labelKey: 'settings.appearance.themes.hacker.label',
        descriptionKey: 'settings.appearance.themes.hacker.description',
    },
];

export function AppearanceSettings() {
    const { t } = useTranslation();
    const { theme, setTheme } = useTheme();
    return (
        <section className="settings-pane">
            <h3>{t('settings.appearance.title')}</h3>
            <p className="settings-description">{t('settings.appearance.description')}</p>
            <div className="theme-cards">
                {THEME_CARDS.map((card) => (
                    <button
                        key={card.id}
                        type="button"
                        data-theme-card={card.id}
                        className={`theme-card theme-card-${card.id} ${theme === card.id ? 'is-active' : ''}`}
                        aria-pressed={theme === card.id}
                        onClick={() => setTheme(card.id)}
                    >
                        <span className="theme-card-label">{t(card.labelKey)}</span>
                        <span className="theme-card-description">{t(card.descriptionKey)}</span>
                        {theme === card.id && (
                            <span className="badge">
                                <Check size={12} aria-hidden /> {t('settings.appearance.themes.active')}
                            </span>
                        )}
                    </button>
                ))}
            </div>
        </section>
    );
}
