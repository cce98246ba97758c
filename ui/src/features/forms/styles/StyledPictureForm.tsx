// The body of both picture generators (portrait and cover): the base style on two tabs, the prompt
// box, the hint under it, Save Style, the error box, what the generator shows of its own (a preview)
// and the Cancel and Generate buttons. Each generator keeps its own state and its own command.
import { Loader2, Wand2 } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { SaveStyleRow, StylePicker, useProjectStyles, type StyleTab } from './ProjectStyles';

/** The base style and the author's words, as the generator sends them. */
export interface StyleChoice {
    tab: StyleTab;
    onTab: (tab: StyleTab) => void;
    presetId: string | null;
    onPreset: (id: string | null) => void;
    prompt: string;
    onPrompt: (prompt: string) => void;
}

/** A fresh choice with the given preset; the tab is the caller's when it must outlive the choice. */
export function useStyleChoice(firstPreset: string, tabState?: [StyleTab, (tab: StyleTab) => void]): StyleChoice {
    const ownTab = useState<StyleTab>('presets');
    const [tab, onTab] = tabState ?? ownTab;
    const [presetId, onPreset] = useState<string | null>(firstPreset);
    const [prompt, onPrompt] = useState('');
    return { tab, onTab, presetId, onPreset, prompt, onPrompt };
}

export interface StyledPictureFormProps {
    className: string;
    bookId: string;
    presets: readonly { id: string; labelKey: string }[];
    choice: StyleChoice;
    promptLabel: string;
    promptPlaceholder: string;
    /** A control beside the prompt box's label (the cover's AI Magic). */
    promptAction?: ReactNode;
    hint: string;
    error: string | null;
    /** Shown between the error box and the buttons. */
    children?: ReactNode;
    generating: boolean;
    cancelLabel: string;
    generateLabel: string;
    /** Generate is refused when false, besides while generating. */
    canGenerate?: boolean;
    onCancel: () => void;
    onGenerate: () => void;
}

export function StyledPictureForm(props: StyledPictureFormProps) {
    const { t } = useTranslation();
    const { bookId, generating } = props;
    const { tab, onTab, prompt, onPrompt } = props.choice;
    const promptId = useId();
    const saved = useProjectStyles(bookId);
    return (
        <div className={props.className}>
            <StylePicker
                tab={tab}
                onTab={onTab}
                presets={props.presets}
                presetId={props.choice.presetId}
                onPreset={props.choice.onPreset}
                styles={saved}
                prompt={prompt}
                onPrompt={onPrompt}
            />
            <div className="bible-field">
                <div className="bible-field-row">
                    <label htmlFor={promptId}>{props.promptLabel}</label>
                    {props.promptAction}
                </div>
                <textarea
                    id={promptId}
                    rows={3}
                    value={prompt}
                    placeholder={props.promptPlaceholder}
                    onChange={(e) => onPrompt(e.target.value)}
                />
            </div>
            <p className="muted small">{props.hint}</p>
            <SaveStyleRow
                bookId={bookId}
                prompt={prompt}
                onSaved={() => {
                    saved.reload();
                    onTab('saved');
                }}
            />
            {props.error && (
                <div className="bible-error" role="alert">
                    {props.error}
                </div>
            )}
            {props.children}
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" disabled={generating} onClick={props.onCancel}>
                    {props.cancelLabel}
                </button>
                <button
                    type="button"
                    className="btn btn-primary"
                    disabled={generating || props.canGenerate === false}
                    onClick={props.onGenerate}
                >
                    {generating ? <Loader2 size={14} className="spin" aria-hidden /> : <Wand2 size={14} aria-hidden />}{' '}
                    {generating ? t('common.generating') : props.generateLabel}
                </button>
            </div>
        </div>
    );
}
