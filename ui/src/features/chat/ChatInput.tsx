// The panel's input keeps its own text, so typing renders the input alone, not the conversation.
import { Loader2, Send } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';

export function ChatInput({
    research,
    busy,
    canSend,
    onSend,
}: {
    research: boolean;
    busy: boolean;
    canSend: boolean;
    /** True when the message was taken. */
    onSend: (message: string) => boolean;
}) {
    const { t } = useTranslation();
    const [text, setText] = useState('');
    const placeholder = research ? t('chat.researchPlaceholder') : t('chat.placeholder');
    const submit = (event: FormEvent) => {
        event.preventDefault();
        if (onSend(text)) setText('');
    };
    return (
        <form className="chat-form" onSubmit={submit}>
            <input
                id="chat-input"
                className="chat-input"
                type="text"
                autoComplete="off"
                value={text}
                onChange={(e) => setText(e.target.value)}
                placeholder={placeholder}
                aria-label={placeholder}
                disabled={busy}
            />
            <button
                type="submit"
                className="btn btn-primary chat-send"
                aria-label={t('chat.send')}
                title={t('chat.send')}
                disabled={!canSend || text.trim() === ''}
            >
                {busy ? <Loader2 size={16} className="is-spinning" aria-hidden /> : <Send size={16} aria-hidden />}
            </button>
        </form>
    );
}
