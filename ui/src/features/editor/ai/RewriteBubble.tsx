// The rewrite box floating over a selection. Focusing it marks the selection so it stays visible.
import type { Editor } from '@tiptap/react';
import { BubbleMenu, type BubbleMenuProps } from '@tiptap/react/menus';
import { Loader2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';

/**
 * Shown over a non-empty selection while the text or the box has focus. One function for the page's
 * life: the menu sends the editor a transaction whenever it is handed a new one, which a function
 * made per render would do on every render of the editor.
 */
const shouldShow: BubbleMenuProps['shouldShow'] = ({ editor, state, from, to }) => {
    const focused = editor.isFocused || document.activeElement?.closest('.rewrite-bubble') !== null;
    return focused && from !== to && state.doc.textBetween(from, to, '').length > 0;
};

export function RewriteBubble({
    editor,
    instruction,
    onInstructionChange,
    onRewrite,
    isGenerating,
    disabled,
}: {
    editor: Editor;
    instruction: string;
    onInstructionChange: (value: string) => void;
    onRewrite: () => void;
    isGenerating: boolean;
    disabled: boolean;
}) {
    const { t } = useTranslation();
    return (
        <BubbleMenu
            editor={editor}
            className="rewrite-bubble"
            shouldShow={shouldShow}
        >
            <textarea
                rows={3}
                value={instruction}
                aria-label={t('editor.rewrite')}
                placeholder={t('editor.rewritePlaceholder')}
                onFocus={() => {
                    const { from, to } = editor.state.selection;
                    if (from !== to) editor.chain().setMark('selectionHighlight').run();
                }}
                onChange={(e) => onInstructionChange(e.target.value)}
                onKeyDown={(e) => {
                    if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
                        e.preventDefault();
                        onRewrite();
                    }
                }}
            />
            <div className="rewrite-bubble-actions">
                <span className="muted">{t('editor.submitShortcut')}</span>
                <button
                    type="button"
                    className="btn btn-primary btn-small"
                    disabled={isGenerating || disabled}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={onRewrite}
                >
                    {isGenerating ? (
                        <>
                            <Loader2 size={14} className="spin" /> {t('editor.rewriting')}
                        </>
                    ) : (
                        t('editor.rewrite')
                    )}
                </button>
            </div>
        </BubbleMenu>
    );
}
