export { AIChatPanel } from './ChatPanelSlot';
export type { AIChatPanelProps } from './AIChatPanel';
export { CharacterChatPanel, type CharacterChatPanelProps } from './CharacterChatPanel';
export { brainstormInstructions, instructionsForView, type InstructionCharacter } from './instructions';
export { MarkdownText } from './Markdown';
