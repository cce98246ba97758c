// The bar above the text: formats, history, the AI group, find, notes and the chapter settings.
import type { Editor as TiptapEditor } from '@tiptap/react';
import { redoDepth, undoDepth } from '@tiptap/pm/history';
import { useEditorState } from '@tiptap/react';
import {
    Bold,
    Heading1,
    Heading2,
    Heading3,
    Italic,
    List,
    ListOrdered,
    Loader2,
    Minus,
    NotebookPen,
    Redo2,
    ScanSearch,
    Search,
    Settings,
    Sparkles,
    Strikethrough,
    Underline,
    Undo2,
} from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import type { Book, Node } from '../../lib/records';
import { ChapterSettingsMenu } from './ChapterSettingsMenu';

export const TOOLTIP_DELAY_MS = 500;

export interface EditorToolbarProps {
    editor: TiptapEditor | null;
    onContinueWriting: () => void;
    isGenerating: boolean;
    /** Another AI stream of the page holds the events. */
    aiBusy?: boolean;
    onExtractEntities: () => void;
    isExtracting: boolean;
    onSearch: () => void;
    activeNode: Node | null;
    activeBook: Book | null;
    onUpdateNodeMetadata: (nodeId: string, pointOfView: string, tense: string) => void;
    onToggleNotes?: () => void;
    isNotesVisible?: boolean;
}

function ToolButton({
    label,
    onClick,
    active,
    disabled,
    id,
    toggles,
    children,
}: {
    /** Names the panel this button opens and closes, so the panel's outside-press check skips it. */
    toggles?: string;
    label: string;
    onClick: () => void;
    active?: boolean;
    disabled?: boolean;
    id?: string;
    children: ReactNode;
}) {
    const [tip, setTip] = useState(false);
    const [timer, setTimer] = useState<ReturnType<typeof setTimeout> | null>(null);
    const show = () => setTimer(setTimeout(() => setTip(true), TOOLTIP_DELAY_MS));
    const hide = () => {
        if (timer) clearTimeout(timer);
        setTip(false);
    };
    return (
        <span className="toolbar-item" onMouseEnter={show} onMouseLeave={hide}>
            <button
                type="button"
                id={id}
                data-toggles={toggles}
                className={`icon-button toolbar-button ${active ? 'is-active' : ''}`}
                aria-label={label}
                aria-pressed={active === undefined ? undefined : active}
                disabled={disabled}
                // Keep the text's selection: the command acts on it.
                onMouseDown={(e) => e.preventDefault()}
                onClick={onClick}
            >
                {children}
            </button>
            {tip && (
                <span role="tooltip" className="tooltip">
                    {label}
                </span>
            )}
        </span>
    );
}

function sameFlags<T extends Record<string, boolean>>(a: T | null, b: T | null): boolean {
    if (!a || !b) return a === b;
    for (const key in a) if (a[key] !== b[key]) return false;
    return true;
}

export function EditorToolbar({
    editor,
    onContinueWriting,
    isGenerating,
    aiBusy = false,
    onExtractEntities,
    isExtracting,
    onSearch,
    activeNode,
    activeBook,
    onUpdateNodeMetadata,
    onToggleNotes,
    isNotesVisible = false,
}: EditorToolbarProps) {
    const { t } = useTranslation();
    const [settingsOpen, setSettingsOpen] = useState(false);
    const state = useEditorState({
        editor,
        selector: ({ editor: e }) =>
            e
                ? {
                      bold: e.isActive('bold'),
                      italic: e.isActive('italic'),
                      underline: e.isActive('underline'),
                      strike: e.isActive('strike'),
                      h1: e.isActive('heading', { level: 1 }),
                      h2: e.isActive('heading', { level: 2 }),
                      h3: e.isActive('heading', { level: 3 }),
                      bulletList: e.isActive('bulletList'),
                      orderedList: e.isActive('orderedList'),
                      // The history's depths, not can(): that builds every command anew on each keystroke.
                      canUndo: undoDepth(e.state) > 0,
                      canRedo: redoDepth(e.state) > 0,
                  }
                : null,
        // Flat records of flags: a field-by-field check instead of the default deep comparison, on every keystroke.
        equalityFn: sameFlags,
    });
    if (!editor || !state) return null;
    const chain = () => editor.chain().focus();

    return (
        <div className="editor-toolbar" role="toolbar" aria-label={t('editor.toolbar')}>
            <div className="toolbar-group">
                <ToolButton label={t('editor.tooltips.bold')} active={state.bold} onClick={() => chain().toggleBold().run()}>
                    <Bold size={16} />
                </ToolButton>
                <ToolButton label={t('editor.tooltips.italic')} active={state.italic} onClick={() => chain().toggleItalic().run()}>
                    <Italic size={16} />
                </ToolButton>
                <ToolButton
                    label={t('editor.tooltips.underline')}
                    active={state.underline}
                    onClick={() => chain().toggleUnderline().run()}
                >
                    <Underline size={16} />
                </ToolButton>
                <ToolButton label={t('editor.tooltips.strike')} active={state.strike} onClick={() => chain().toggleStrike().run()}>
                    <Strikethrough size={16} />
                </ToolButton>
            </div>
            <div className="toolbar-group">
                {([1, 2, 3] as const).map((level) => (
                    <ToolButton
                        key={level}
                        label={t(`editor.tooltips.h${level}`)}
                        active={state[`h${level}`]}
                        onClick={() => chain().toggleHeading({ level }).run()}
                    >
                        {level === 1 ? <Heading1 size={16} /> : level === 2 ? <Heading2 size={16} /> : <Heading3 size={16} />}
                    </ToolButton>
                ))}
            </div>
            <div className="toolbar-group">
                <ToolButton
                    label={t('editor.tooltips.bulletList')}
                    active={state.bulletList}
                    onClick={() => chain().toggleBulletList().run()}
                >
                    <List size={16} />
                </ToolButton>
                <ToolButton
                    label={t('editor.tooltips.orderedList')}
                    active={state.orderedList}
                    onClick={() => chain().toggleOrderedList().run()}
                >
                    <ListOrdered size={16} />
                </ToolButton>
                <ToolButton label={t('editor.tooltips.horizontalRule')} onClick={() => chain().setHorizontalRule().run()}>
                    <Minus size={16} />
                </ToolButton>
            </div>
            <div className="toolbar-group">
                <ToolButton label={t('editor.tooltips.undo')} disabled={!state.canUndo} onClick={() => chain().undo().run()}>
                    <Undo2 size={16} />
                </ToolButton>
                <ToolButton label={t('editor.tooltips.redo')} disabled={!state.canRedo} onClick={() => chain().redo().run()}>
                    <Redo2 size={16} />
                </ToolButton>
            </div>
            <div className="toolbar-group" id="ai-continue-writing">
                <ToolButton
                    label={isGenerating ? t('editor.aiWriting') : t('editor.continueWritingAI')}
                    disabled={isGenerating || aiBusy}
                    onClick={onContinueWriting}
                >
                    {isGenerating ? <Loader2 size={16} className="spin" /> : <Sparkles size={16} />}
                </ToolButton>
                <ToolButton
                    label={isExtracting ? t('editor.extractingEntities') : t('editor.extractEntities')}
                    disabled={isExtracting}
                    onClick={onExtractEntities}
                >
                    {isExtracting ? <Loader2 size={16} className="spin" /> : <ScanSearch size={16} />}
                </ToolButton>
                <ToolButton label={t('editor.find')} toggles="find" onClick={onSearch}>
                    <Search size={16} />
                </ToolButton>
            </div>
            {(isGenerating || isExtracting) && (
                <span className="toolbar-busy pulse">{isGenerating ? t('editor.writing') : t('editor.extracting')}</span>
            )}
            {onToggleNotes && (
                <div className="toolbar-group">
                    <ToolButton
                        label={isNotesVisible ? t('editor.hideNotes') : t('editor.showNotes')}
                        active={isNotesVisible}
                        onClick={onToggleNotes}
                    >
                        <NotebookPen size={16} />
                    </ToolButton>
                </div>
            )}
            {activeNode && (
                <div className="toolbar-group toolbar-settings">
                    <ToolButton label={t('editor.settings')} active={settingsOpen} onClick={() => setSettingsOpen((o) => !o)}>
                        <Settings size={16} />
                    </ToolButton>
                    {settingsOpen && (
                        <ChapterSettingsMenu
                            node={activeNode}
                            book={activeBook}
                            onChange={onUpdateNodeMetadata}
                            onClose={() => setSettingsOpen(false)}
                        />
                    )}
                </div>
            )}
        </div>
    );
}
