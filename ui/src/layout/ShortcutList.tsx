import { shortcutGroups } from './shortcutGroups';

/** The shortcut groups with their rows; keys drawn as key caps joined by "+". */
export function ShortcutList() {
    return (
        <div className="shortcut-groups">
            {shortcutGroups().map((group) => (
                <section key={group.name} className="shortcut-group">
                    <h3>{group.name}</h3>
                    <ul>
                        {group.shortcuts.map((row) => (
                            <li key={row.description} className="shortcut-row">
                                <span>{row.description}</span>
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
