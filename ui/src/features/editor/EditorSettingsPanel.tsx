// The "editor" category of the settings: size, family, spacing and width, each stored at once.
import { useTranslation } from 'react-i18next';

import {
    EDITOR_WIDTHS,
    FONT_FAMILIES,
    FONT_SIZES,
    LINE_HEIGHTS,
    useEditorSettings,
} from './editorSettings';
import './editorSettingsPanel.css';

const SIZE_LABELS: Record<number, string> = {
    12: 'small',
    14: 'default',
    16: 'medium',
    18: 'large',
    20: 'extraLarge',
    22: 'huge',
    24: 'maximum',
};
const FAMILY_LABELS: Record<string, string> = {
    Inter: 'inter',
    Merriweather: 'merriweather',
    'JetBrains Mono': 'jetbrainsMono',
    Georgia: 'georgia',
    'Courier New': 'courierNew',
};
const LINE_LABELS: Record<number, string> = { 1.4: 'tight', 1.5: 'comfortable', 1.6: 'normal', 1.75: 'relaxed', 2: 'spacious' };

export function EditorSettingsPanel() {
    const { t } = useTranslation();
    const { settings, updateSettings } = useEditorSettings();
    return (
        <div className="editor-settings-panel">
            <label className="field">
                <span>{t('editor.settingsPanel.fontSize')}</span>
                <select value={settings.fontSize} onChange={(e) => updateSettings({ fontSize: Number(e.target.value) })}>
                    {FONT_SIZES.map((size) => (
                        <option key={size} value={size}>
                            {t(`editor.settingsPanel.sizes.${SIZE_LABELS[size]}`)}
                        </option>
                    ))}
                </select>
            </label>
            <label className="field">
                <span>{t('editor.settingsPanel.fontFamily')}</span>
                <select value={settings.fontFamily} onChange={(e) => updateSettings({ fontFamily: e.target.value })}>
                    {FONT_FAMILIES.map((family) => (
                        <option key={family} value={family}>
                            {t(`editor.settingsPanel.families.${FAMILY_LABELS[family]}`)}
                        </option>
                    ))}
                </select>
            </label>
            <label className="field">
                <span>{t('editor.settingsPanel.lineSpacing')}</span>
                <select
                    value={settings.lineHeight}
                    onChange={(e) => updateSettings({ lineHeight: Number(e.target.value) })}
                >
                    {LINE_HEIGHTS.map((height) => (
                        <option key={height} value={height}>
                            {`${t(`editor.settingsPanel.spacings.${LINE_LABELS[height]}`)} (${height})`}
                        </option>
                    ))}
                </select>
            </label>
            <fieldset className="field">
                <legend>{t('editor.settingsPanel.editorWidth')}</legend>
                <div className="width-choices">
                    {EDITOR_WIDTHS.map((width) => (
                        <button
                            key={width}
                            type="button"
                            className={`btn ${settings.editorWidth === width ? 'btn-primary' : 'btn-secondary'}`}
                            aria-pressed={settings.editorWidth === width}
                            onClick={() => updateSettings({ editorWidth: width })}
                        >
                            {t(`editor.settingsPanel.widths.${width}`)}
                        </button>
                    ))}
                </div>
            </fieldset>
            <div className="field">
                <span>{t('editor.settingsPanel.preview')}</span>
                <p
                    className="editor-settings-preview"
                    style={{
                        fontSize: `${settings.fontSize}px`,
                        fontFamily: settings.fontFamily,
                        lineHeight: settings.lineHeight,
                    }}
                >
                    {t('editor.settingsPanel.previewText')}
                </p>
            </div>
        </div>
    );
}
