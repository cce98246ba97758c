// The base styles of the cover generator; the first is chosen when it opens. Their prompts go to the
// image service as written, whatever the interface's language.
export const coverStylePresets = [
    { id: 'cinematic', labelKey: 'summary_view.cover.presets.cinematic', prompt: 'Cinematic lighting, hyper-realistic, 8k, movie poster style' },
    { id: 'fantasy', labelKey: 'summary_view.cover.presets.fantasy', prompt: 'Fantasy digital art, epic scenery, magical atmosphere, detailed concept art' },
    { id: 'scifi', labelKey: 'summary_view.cover.presets.scifi', prompt: 'Sci-fi concept art, futuristic, neon lights, high tech, space opera' },
    { id: 'minimalist', labelKey: 'summary_view.cover.presets.minimalist', prompt: 'Minimalist book cover, clean lines, symbolic, flat design, elegant' },
    { id: 'typographic', labelKey: 'summary_view.cover.presets.typographic', prompt: 'Focus on bold typography, artistic text, abstract background' },
    { id: 'dark', labelKey: 'summary_view.cover.presets.dark', prompt: 'Dark atmosphere, mysterious, noir style, high contrast, dramatic' },
];

/** A prompt shorter than this cannot be sent. */
export const COVER_PROMPT_MIN_CHARS = 3;

/** The style sent: the chosen preset's prompt on the Presets tab, else the empty text. */
export function coverStyle(tab: 'presets' | 'saved', presetId: string | null): string {
    if (tab !== 'presets' || !presetId) return '';
    return coverStylePresets.find((p) => p.id === presetId)?.prompt ?? '';
}
