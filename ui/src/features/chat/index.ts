export { CharacterChatPanel, type CharacterChatPanelProps } from './CharacterChatPanel';
export { brainstormInstructions, instructionsForView, type InstructionCharacter } from './instructions';
export { MarkdownText } from './Markdown';
