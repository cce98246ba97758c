// An on/off switch, named by the text beside it.
export function Switch({
    checked,
    onChange,
    labelledBy,
    label,
}: {
    checked: boolean;
    onChange: (checked: boolean) => void;
    labelledBy?: string;
    label?: string;
}) {
    return (
        <button
            type="button"
            role="switch"
            aria-checked={checked}
            aria-labelledby={labelledBy}
            aria-label={label}
            className={`switch ${checked ? 'is-on' : ''}`}
            onClick={() => onChange(!checked)}
        >
            <span className="switch-thumb" />
        </button>
    );
}
