import { useTranslation } from 'react-i18next';

import { shortcutGroups } from './shortcutGroups';

/** The shortcut groups with their rows; keys drawn as key caps joined by "+". */
export function ShortcutList() {
    const { t } = useTranslation();
    return (
        <div className="shortcut-groups">
            {shortcutGroups().map((group) => (
                <section key={group.nameKey} className="shortcut-group">
                    <h3>{t(group.nameKey)}</h3>
                    <ul>
                        {group.shortcuts.map((row) => (
                            <li key={row.descriptionKey} className="shortcut-row">
                                <span>{t(row.descriptionKey)}</span>
                                <span className="shortcut-keys">
                                    {row.keys.map((key, i) => (
                                        <span key={key + i}>
                                            {i > 0 && <span className="key-join">+</span>}
                                            <kbd>{key}</kbd>
                                        </span>
                                    ))}
                                </span>
                            </li>
                        ))}
                    </ul>
                </section>
            ))}
        </div>
    );
}
