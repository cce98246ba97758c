// The chapter editor: loads a node's text, autosaves it, counts its words, finds in it, carries the
// node's status, point of view, tense and notes, and hosts the AI actions. One instance serves the
// chapters view while the author moves between nodes.
import type { Editor as TiptapEditor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { EditorContent, useEditor } from '@tiptap/react';
import { BookOpen, NotebookPen } from 'lucide-react';
import { useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { EmptyState } from '../../components/EmptyState';
import { receiveSuggestions } from '../../lib/editorSuggestions';
import { useAIStreamBusy } from '../../lib/aiStream';
import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import { registerPendingSave } from '../../lib/pendingSaves';
import type { Book, Node } from '../../lib/records';
import { AIResultBar } from './ai/AIResultBar';
import { InstructionDialog } from './ai/InstructionDialog';
import { RewriteBubble } from './ai/RewriteBubble';
import { useEditorAI } from './ai/useEditorAI';
import { applySuggestion } from './applySuggestion';
import { AutoSaver, type SaveStatus } from './autoSave';
import { ChapterNotesPanel } from './ChapterNotesPanel';
import { documentHtml, parseDocument, replaceDocument } from './documentState';
import { EditorToolbar } from './EditorToolbar';
import { useEditorSettings, widthLimits } from './editorSettings';
import { editorExtensions } from './extensions';
import { screenSpan, searchHighlightKey } from './extensions/searchHighlight';
import { FindBar } from './FindBar';
import { recovery } from './recovery';
import { StatusBar } from './StatusBar';
import { countDocWords } from './wordCount';
import './editor.css';

/**
 * Whether effects may use the instance. The editor library destroys an instance made during render
 * when the component's effects have not run a millisecond later, which happens on a busy machine: the
 * effects of that commit then meet a destroyed instance, and the next render brings its replacement.
 */
function usable(editor: TiptapEditor | null): editor is TiptapEditor {
    return editor !== null && !editor.isDestroyed;
}

/** Word count and reported HTML follow the text after this pause, never on each keystroke. */
export const COUNT_DELAY_MS = 300;

export interface EditorProps {
    selectedNode: (Pick<Node, 'id' | 'book_id'> & Partial<Node>) | null;
    activeBook?: Book | null;
    onSave?: () => void;
    initialContent?: string;
    onContentChange?: (html: string) => void;
    disableAutoLoad?: boolean;
    viewMode?: 'full' | 'embedded';
    allowNotes?: boolean;
    /** The chapters view's editor takes the assistant's suggestions. */
    receivesSuggestions?: boolean;
}

export function Editor({
    selectedNode,
    activeBook = null,
    onSave,
    initialContent,
    onContentChange,
    disableAutoLoad = false,
    viewMode = 'full',
    allowNotes = false,
    receivesSuggestions = false,
}: EditorProps) {
    const { t } = useTranslation();
    const { settings } = useEditorSettings();
    const nodeId = selectedNode?.id ?? null;
    // The node and count shown are those of the node asked for; another node's stay hidden until
    // this one has loaded.
    const [loaded, setLoadedNode] = useState<Node | null>(null);
    const loadedNode = loaded && loaded.id === nodeId ? loaded : null;
    const [counted, setCounted] = useState<{ nodeId: string | null; words: number }>({ nodeId: null, words: 0 });
    const words = counted.nodeId === nodeId ? counted.words : 0;
    const [saveStatus, setSaveStatus] = useState<SaveStatus>('saved');
    const [findOpen, setFindOpen] = useState(false);
    const [findTerm, setFindTerm] = useState('');
    const [notesOpen, setNotesOpen] = useState(false);
    const aiBusy = useAIStreamBusy();

    const reported = useRef(false);
    const countTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    // What the text's own key handler does besides the editor's keys; it follows the latest render.
    const keyHandler = useRef<(event: KeyboardEvent) => boolean>(() => false);

    // One autosave chain per editor; it lives as long as the editor and reports to the latest callbacks.
    const [saver] = useState(
        () =>
            new AutoSaver<PMNode>({
                serialize: documentHtml,
                save: (id, html) => api.updateNodeContent(id, html),
                onStatus: setSaveStatus,
            }),
    );

    // Made once: new extensions or props on every render would make the view update its state.
    const extensions = useMemo(() => editorExtensions(t('editor.placeholder')), [t]);
    const editorProps = useMemo(
        () => ({
            attributes: { class: 'editor-text', 'aria-label': t('editor.textLabel') },
            handleKeyDown: (_view: unknown, event: KeyboardEvent) => keyHandler.current(event),
        }),
        [t],
    );

    const editor = useEditor(
        {
            extensions,
            immediatelyRender: true,
            shouldRerenderOnTransaction: false,
            // Nothing here listens for deletions; the extension would diff every change after it.
            enableCoreExtensions: { delete: false },
            editorProps,
            onUpdate: ({ editor: e }) => {
                reported.current = true;
                saver.change(e.state.doc);
                if (countTimer.current) clearTimeout(countTimer.current);
                countTimer.current = setTimeout(() => {
                    countTimer.current = null;
                    if (!e.isDestroyed) setCounted({ nodeId, words: countDocWords(e.state.doc) });
                }, COUNT_DELAY_MS);
                // Only the embedded editors take the HTML of every change; they hold short texts.
                onContentChange?.(e.getHTML());
            },
        },
        [],
    );

    const ai = useEditorAI({ editor, loadedNode, selectedNode });
    const reviewing = ai.review.isReviewing;
    const aiKey = ai.handleKey;

    useLayoutEffect(() => {
        saver.report({
            onSaved: () => onSave?.(),
            onFailed: (retry) =>
                toast.error(t('editor.messages.saveFailedTitle'), {
                    description: t('editor.messages.saveFailedDescription'),
                    action: { label: t('editor.messages.retry'), onClick: retry },
                    duration: Infinity,
                }),
        });
        keyHandler.current = (event) => {
            if (aiKey(event)) return true;
            if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'f') {
                event.preventDefault();
                if (!reviewing) setFindOpen(true);
                return true;
            }
            return false;
        };
    });

    // Leaving a node: its stream stops feeding the text and its review is kept, then what waits is
    // saved to it at once.
    const leaveNode = useEffectEvent((editor: TiptapEditor) => {
        if (ai.settle() && !editor.isDestroyed) {
            saver.hold(false);
            saver.change(editor.state.doc);
        }
        void saver.flush();
    });

    // Unsaved text leaves with the author: on unmount, on the page's flush and as the page closes.
    useEffect(() => {
        const current = saver;
        const onPageHide = () => current.flushForUnload();
        window.addEventListener('pagehide', onPageHide);
        window.addEventListener('beforeunload', onPageHide);
        const unregister = registerPendingSave({
            flush: () => current.flush(),
            discard: (ids) => current.discard(ids),
            hold: () => {
                current.freeze();
                return () => {
                    current.thaw();
                    if (editor && !editor.isDestroyed) current.change(editor.state.doc);
                };
            },
        });
        return () => {
            window.removeEventListener('pagehide', onPageHide);
            window.removeEventListener('beforeunload', onPageHide);
            unregister();
            if (editor) leaveNode(editor);
            current.dispose();
        };
    }, [editor, saver]);

    // The autosave waits while generated text is reviewed; afterwards the text as it stands is saved.
    const holds = ai.holdsAutosave;
    useEffect(() => {
        if (!usable(editor)) return;
        saver.hold(holds);
        if (!holds) saver.change(editor.state.doc);
    }, [holds, editor, saver]);

    // Loading: the former node's stream, review and waiting save are settled for it first.
    useEffect(() => {
        if (!usable(editor) || disableAutoLoad) return;
        const current = saver;
        leaveNode(editor);
        if (!nodeId) {
            current.open(null, null, '');
            replaceDocument(editor, parseDocument(editor, ''));
            return;
        }
        let live = true;
        api.getNode(nodeId).then(
            (node) => {
                if (!live || !node || editor.isDestroyed) return;
                const stored = node.content ?? '';
                const doc = parseDocument(editor, stored);
                replaceDocument(editor, doc);
                current.open(node.id, doc, stored);
                setLoadedNode(node);
                setCounted({ nodeId: node.id, words: countDocWords(doc) });
                const unsaved = recovery.take(node.id, stored);
                if (unsaved !== null) {
                    // Text typed here before the page last closed: shown as an edit, saved again.
                    editor.commands.setContent(unsaved, { emitUpdate: true });
                }
            },
            (error: unknown) => console.error('Failed to fetch node content:', errorText(error)),
        );
        return () => {
            live = false;
        };
    }, [editor, nodeId, disableAutoLoad, saver]);

    // Embedded editors receive their text instead of loading it, and never replace what was typed.
    useEffect(() => {
        if (!usable(editor) || !disableAutoLoad || initialContent === undefined) return;
        const html = editor.getHTML();
        if (html !== initialContent && (html === '<p></p>' || !reported.current)) {
            editor.commands.setContent(initialContent, { emitUpdate: false });
        }
    }, [editor, disableAutoLoad, initialContent, nodeId]);

    // Find: every change of the term goes to the marks' plug-in.
    useEffect(() => {
        if (!usable(editor)) return;
        editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, { term: findTerm, span: screenSpan(editor.view) }));
    }, [editor, findTerm]);

    useEffect(() => {
        if (!usable(editor) || !receivesSuggestions) return;
        return receiveSuggestions((text) => applySuggestion(editor, text));
    }, [editor, receivesSuggestions]);

    useEffect(
        () => () => {
            if (countTimer.current) clearTimeout(countTimer.current);
        },
        [],
    );

    const updateStatus = async (status: string) => {
        const node = loadedNode;
        if (!node) return;
        try {
            await api.updateNodeStatus(node.id, status);
            setLoadedNode((current) => (current?.id === node.id ? { ...current, status } : current));
        } catch (error) {
            toast.error(errorText(error));
        }
    };

    const updateMetadata = async (id: string, pointOfView: string, tense: string) => {
        try {
            await api.updateNodeMetadata(id, pointOfView, tense);
            setLoadedNode((current) =>
                current?.id === id ? { ...current, point_of_view: pointOfView, tense } : current,
            );
        } catch (error) {
            toast.error(errorText(error));
        }
    };

    const closeFind = useCallback(() => setFindOpen(false), []);
    const closeNotes = useCallback(() => setNotesOpen(false), []);

    if (!selectedNode && viewMode === 'full') {
        return (
            <EmptyState
                icon={<BookOpen size={48} aria-hidden />}
                title={t('editor.noChapterTitle')}
                description={t('editor.noChapterDescription')}
            />
        );
    }

    const full = viewMode === 'full';
    const limits = widthLimits(settings.editorWidth);
    const textStyle = {
        fontSize: `${settings.fontSize}px`,
        fontFamily: settings.fontFamily,
        lineHeight: settings.lineHeight,
    };

    return (
        <div className={`editor editor-${viewMode}`}>
            <EditorToolbar
                editor={editor}
                onContinueWriting={ai.openContinue}
                isGenerating={ai.generating}
                aiBusy={aiBusy}
                onExtractEntities={() => void ai.extractEntities()}
                isExtracting={ai.extracting}
                onSearch={() => setFindOpen((open) => !open)}
                activeNode={loadedNode}
                activeBook={activeBook}
                onUpdateNodeMetadata={(id, pov, tense) => void updateMetadata(id, pov, tense)}
                onToggleNotes={allowNotes ? () => setNotesOpen((open) => !open) : undefined}
                isNotesVisible={notesOpen}
            />
            {findOpen && <FindBar term={findTerm} onTermChange={setFindTerm} onClose={closeFind} />}
            <div
                className="editor-scroll"
                onMouseDown={(e) => {
                    if (e.target === e.currentTarget) {
                        e.preventDefault();
                        editor?.commands.focus();
                    }
                }}
            >
                <div
                    id={full ? 'editor-main' : undefined}
                    className="editor-page"
                    style={full ? { ...textStyle, maxWidth: limits.page } : undefined}
                >
                    <div className="editor-column" style={{ ...textStyle, maxWidth: limits.column }}>
                        <EditorContent editor={editor} />
                    </div>
                </div>
                {allowNotes && !notesOpen && (
                    <button
                        type="button"
                        className="notes-tab"
                        title={t('editor.showNotes')}
                        onClick={() => setNotesOpen(true)}
                    >
                        <NotebookPen size={14} aria-hidden /> {t('editor.chapterNotes')}
                    </button>
                )}
            </div>
            {editor && (
                <RewriteBubble
                    editor={editor}
                    instruction={ai.rewriteInstruction}
                    onInstructionChange={ai.setRewriteInstruction}
                    onRewrite={() => void ai.rewrite()}
                    isGenerating={ai.generating}
                    disabled={aiBusy || ai.review.isReviewing}
                />
            )}
            {allowNotes && (
                <>
                    {notesOpen && (
                        <button
                            type="button"
                            className="notes-tab is-open"
                            title={t('editor.hideNotes')}
                            onClick={() => setNotesOpen(false)}
                        >
                            <NotebookPen size={14} aria-hidden /> {t('editor.chapterNotes')}
                        </button>
                    )}
                    <ChapterNotesPanel nodeId={loadedNode?.id ?? ''} isVisible={notesOpen} onClose={closeNotes} />
                </>
            )}
            {full && (
                <StatusBar
                    words={words}
                    status={loadedNode?.status ?? null}
                    onStatusChange={loadedNode ? (status) => void updateStatus(status) : null}
                    saveStatus={saveStatus}
                />
            )}
            {ai.review.isReviewing && (
                <AIResultBar
                    wordCount={ai.review.wordCount}
                    onKeep={ai.keep}
                    onTryAgain={ai.openRefine}
                    onDiscard={ai.discard}
                />
            )}
            <InstructionDialog
                isOpen={ai.continueOpen}
                title={t('editor.continueWriting')}
                prompt={t('editor.continueInstructions')}
                placeholder={t('editor.continuePlaceholder')}
                startLabel={t('common.continue')}
                value={ai.continueInstruction}
                onChange={ai.setContinueInstruction}
                onStart={() => void ai.startContinue()}
                onCancel={ai.cancelContinue}
            />
            <InstructionDialog
                isOpen={ai.refineOpen}
                title={t('editor.refineContent')}
                prompt={t('editor.refineInstructions')}
                placeholder={t('editor.refinePlaceholder')}
                startLabel={t('common.refine')}
                value={ai.refineInstruction}
                onChange={ai.setRefineInstruction}
                onStart={() => void ai.startRefine()}
                onCancel={ai.cancelRefine}
            />
        </div>
    );
}

export default Editor;
