// The model field with a list of names: the provider's own, fetched when the list opens, then the
// built-in suggestions. One request at a time; a stale one is aborted and its answer ignored.
import { Check, ChevronDown, Loader2 } from 'lucide-react';
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';

import type { ProviderType } from '../../../lib/records';
import { fetchModelNames, modelListSource } from './modelLists';
import { mergeModelNames, SUGGESTED_MODELS } from './providerOptions';

export const CLOSE_DELAY_MS = 200;

// One entry; drawn again only when its own marks change, so typing beside a long list stays quick.
const ModelOption = memo(function ModelOption({
    id,
    name,
    selected,
    active,
    onPick,
}: {
    id: string;
    name: string;
    selected: boolean;
    active: boolean;
    onPick: (name: string) => void;
}) {
    return (
        <li
            id={id}
            role="option"
            aria-selected={selected}
            className={active ? 'is-active' : undefined}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => onPick(name)}
        >
            <span>{name}</span>
            {selected && <Check size={14} aria-hidden />}
        </li>
    );
});

export interface ModelPickerProps {
    provider: ProviderType;
    value: string;
    onChange: (model: string) => void;
    placeholder?: string;
    baseUrl?: string;
    apiKey?: string;
    /** The field's accessible name. */
    label?: string;
}

export function ModelPicker({ provider, value, onChange, placeholder, baseUrl, apiKey, label }: ModelPickerProps) {
    const [open, setOpen] = useState(false);
    // Each opening asks again: the names belong to one opening and one set of inputs.
    const [opening, setOpening] = useState(0);
    const [fetched, setFetched] = useState<{ key: string; names: string[] } | null>(null);
    const [active, setActive] = useState(-1);
    const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const listId = useId();

    const source = useMemo(() => modelListSource(provider, baseUrl, apiKey), [provider, baseUrl, apiKey]);
    const requestKey = `${opening}|${source?.url ?? ''}|${source?.headers?.Authorization ?? ''}`;
    const loading = open && source !== null && fetched?.key !== requestKey;

    useEffect(() => {
        if (!open || !source) return;
        const controller = new AbortController();
        void fetchModelNames(source, controller.signal).then((names) => {
            if (!controller.signal.aborted) setFetched({ key: requestKey, names });
        });
        return () => controller.abort();
    }, [open, source, requestKey]);

    useEffect(
        () => () => {
            if (closeTimer.current) clearTimeout(closeTimer.current);
        },
        [],
    );

    const entries = useMemo(
        () => mergeModelNames(open && fetched?.key === requestKey ? fetched.names : [], SUGGESTED_MODELS[provider]),
        [open, fetched, requestKey, provider],
    );
    const shown = open && entries.length > 0;

    const openList = () => {
        if (closeTimer.current) clearTimeout(closeTimer.current);
        if (!open) setOpening((n) => n + 1);
        setOpen(true);
    };
    const close = () => {
        setOpen(false);
        setActive(-1);
    };
    const onChangeRef = useRef(onChange);
    useEffect(() => {
        onChangeRef.current = onChange;
    });
    const pick = useCallback((name: string) => {
        onChangeRef.current(name);
        setOpen(false);
        setActive(-1);
    }, []);

    const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            if (!open) return openList();
            if (!entries.length) return;
            const step = e.key === 'ArrowDown' ? 1 : -1;
            setActive((at) => (at + step + entries.length) % entries.length);
        } else if (e.key === 'Enter' && shown && active >= 0 && entries[active] !== undefined) {
            e.preventDefault();
            pick(entries[active]);
        } else if (e.key === 'Escape' && open) {
            e.preventDefault();
            e.stopPropagation();
            close();
        }
    };

    return (
        <div className="model-picker">
            <div className="model-picker-field">
                <input
                    type="text"
                    role="combobox"
                    aria-label={label}
                    aria-expanded={shown}
                    aria-controls={listId}
                    aria-autocomplete="list"
                    aria-activedescendant={shown && active >= 0 ? `${listId}-${active}` : undefined}
                    value={value}
                    placeholder={placeholder}
                    onChange={(e) => onChange(e.target.value)}
                    onFocus={openList}
                    onBlur={() => {
                        closeTimer.current = setTimeout(close, CLOSE_DELAY_MS);
                    }}
                    onKeyDown={onKeyDown}
                />
                <button
                    type="button"
                    className="icon-button model-picker-toggle"
                    aria-label={label}
                    tabIndex={-1}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => (open ? close() : openList())}
                >
                    {loading ? <Loader2 size={14} className="spin" aria-hidden /> : <ChevronDown size={14} aria-hidden />}
                </button>
            </div>
            {shown && (
                <ul className="model-picker-list" role="listbox" id={listId}>
                    {entries.map((name, index) => (
                        <ModelOption
                            key={name}
                            id={`${listId}-${index}`}
                            name={name}
                            selected={name === value}
                            active={index === active}
                            onPick={pick}
                        />
                    ))}
                </ul>
            )}
        </div>
    );
}
