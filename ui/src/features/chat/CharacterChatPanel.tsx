// A chat with one character of the book, in the right panel instead of the assistant. Messages are
// shown as plain text (a reply is the model's text, never markup); times are the database's UTC
// stamps shown in the reader's own time.
import { ChevronDown, MessageSquare, Plus, Send, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';

import './characterChat.css';
import { clockTime, parseStoredTime } from './storedTime';
import { useCharacterChat } from './useCharacterChat';

export interface CharacterChatPanelProps {
    characterId: string;
    characterName: string;
    onClose: () => void;
}

export function CharacterChatPanel({ characterId, characterName, onClose }: CharacterChatPanelProps) {
    const { t, i18n } = useTranslation();
    const chat = useCharacterChat(characterId, characterName);
    const [input, setInput] = useState('');
    const [pickerOpen, setPickerOpen] = useState(false);
    const picker = useRef<HTMLDivElement>(null);
    const pickerButton = useRef<HTMLButtonElement>(null);
    const inputRef = useRef<HTMLInputElement>(null);
    const end = useRef<HTMLDivElement>(null);
    const focusedOnce = useRef(false);
    const locale = i18n.language;

    const date = (stamp: string) => parseStoredTime(stamp)?.toLocaleDateString(locale) ?? '';
    const dateTime = (stamp: string) => {
        const when = parseStoredTime(stamp);
        return when ? `${when.toLocaleDateString(locale)} ${clockTime(when, locale)}` : '';
    };
    const selected = chat.conversations.find((c) => c.id === chat.selectedId);
    const inputDisabled = chat.selectedId === null || chat.sending;

    // The input takes the focus as soon as it can be typed in: the first conversation loads first.
    useEffect(() => {
        if (inputDisabled || focusedOnce.current) return;
        focusedOnce.current = true;
        inputRef.current?.focus();
    }, [inputDisabled]);

    useEffect(() => {
        end.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
    }, [chat.messages, chat.sending]);

    useEffect(() => {
        if (!pickerOpen) return;
        const outside = (event: MouseEvent) => {
            const target = event.target as globalThis.Node;
            if (!picker.current?.contains(target) && !pickerButton.current?.contains(target)) setPickerOpen(false);
        };
        document.addEventListener('mousedown', outside);
        return () => document.removeEventListener('mousedown', outside);
    }, [pickerOpen]);

    const closePicker = () => {
        setPickerOpen(false);
        pickerButton.current?.focus();
    };

    const submit = async () => {
        const text = input;
        if (!text.trim() || !chat.canSend) return;
        setInput('');
        if (!(await chat.send(text))) setInput((now) => now || text);
    };

    const onInputKey = (event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        if (!event.shiftKey && !event.nativeEvent.isComposing) void submit();
    };

    return (
        <section className="character-chat" aria-label={t('character_chat.title', { name: characterName })}>
            <header className="character-chat-header">
                <div className="character-chat-heading">
                    <h2>{t('character_chat.title', { name: characterName })}</h2>
                    <button
                        ref={pickerButton}
                        type="button"
                        className="character-chat-picker-button"
                        aria-haspopup="true"
                        aria-expanded={pickerOpen}
                        onClick={() => setPickerOpen((open) => !open)}
                    >
                        <MessageSquare size={14} aria-hidden />
                        <span>{selected ? date(selected.created_at) : t('character_chat.selectConversation')}</span>
                        <ChevronDown size={14} aria-hidden className={pickerOpen ? 'is-turned' : ''} />
                    </button>
                </div>
                <button type="button" className="icon-button" aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
                    <X size={16} />
                </button>
            </header>

            {pickerOpen && (
                <div
                    ref={picker}
                    className="character-chat-picker"
                    role="group"
                    aria-label={t('character_chat.conversations')}
                    onKeyDown={(event) => {
                        if (event.key !== 'Escape') return;
                        event.stopPropagation();
                        closePicker();
                    }}
                >
                    <button
                        type="button"
                        className="character-chat-picker-new"
                        onClick={() => void chat.newConversation().then((made) => made && closePicker())}
                    >
                        <Plus size={14} aria-hidden />
                        {t('character_chat.newConversation')}
                    </button>
                    <ul>
                        {chat.conversations.map((conversation) => {
                            const when = dateTime(conversation.created_at);
                            const isSelected = conversation.id === chat.selectedId;
                            return (
                                <li key={conversation.id} className={isSelected ? 'is-selected' : ''}>
                                    <button
                                        type="button"
                                        className="character-chat-picker-row"
                                        aria-current={isSelected ? 'true' : undefined}
                                        onClick={() => {
                                            chat.selectConversation(conversation.id);
                                            closePicker();
                                        }}
                                    >
                                        {when}
                                    </button>
                                    <button
                                        type="button"
                                        className="icon-button"
                                        title={t('character_chat.delete')}
                                        aria-label={t('character_chat.deleteConversation', { when })}
                                        onClick={(event) => {
                                            event.stopPropagation();
                                            void chat.deleteConversation(conversation.id);
                                        }}
                                    >
                                        <Trash2 size={14} />
                                    </button>
                                </li>
                            );
                        })}
                    </ul>
                </div>
            )}

            <div className="character-chat-messages" aria-live="polite">
                {chat.selectedId === null ? (
                    <p className="character-chat-empty">{t('character_chat.startNew')}</p>
                ) : chat.messages.length === 0 ? (
                    <p className="character-chat-empty">{t('character_chat.noMessages', { name: characterName })}</p>
                ) : (
                    chat.messages.map((message) => {
                        const when = parseStoredTime(message.created_at);
                        return (
                            <div key={message.id} className={`character-chat-bubble is-${message.role === 'user' ? 'author' : 'character'}`}>
                                <p className="character-chat-text">{message.content}</p>
                                {when && <time dateTime={when.toISOString()}>{clockTime(when, locale)}</time>}
                            </div>
                        );
                    })
                )}
                {chat.sending && (
                    <div className="character-chat-bubble is-character is-typing">
                        {t('character_chat.typing', { name: characterName })}
                    </div>
                )}
                <div ref={end} />
            </div>

            <div className="character-chat-input">
                <input
                    ref={inputRef}
                    type="text"
                    value={input}
                    aria-label={t('character_chat.placeholder', { name: characterName })}
                    placeholder={t('character_chat.placeholder', { name: characterName })}
                    disabled={inputDisabled}
                    onChange={(event) => setInput(event.target.value)}
                    onKeyDown={onInputKey}
                />
                <button
                    type="button"
                    className="btn btn-primary"
                    title={t('character_chat.send')}
                    aria-label={t('character_chat.send')}
                    disabled={!input.trim() || !chat.canSend}
                    onClick={() => void submit()}
                >
                    <Send size={16} />
                </button>
            </div>
        </section>
    );
}
