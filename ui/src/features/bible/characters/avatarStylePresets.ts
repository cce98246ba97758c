// The base styles offered for a generated portrait, the first being the default. The prompts go to
// the image service as they are, in English, whatever the interface language.
export interface AvatarStylePreset {
    id: string;
    /** Translation key of the label shown. */
    labelKey: string;
    prompt: string;
}

export const avatarStylePresets: readonly AvatarStylePreset[] = [
    { id: 'cinematic', labelKey: 'characters.presets.cinematic', prompt: 'Cinematic lighting, hyper-realistic, 8k, movie still' },
    { id: 'anime', labelKey: 'characters.presets.anime', prompt: 'Anime style, Studio Ghibli, high quality illustration' },
    {
        id: 'fantasy',
        labelKey: 'characters.presets.fantasy',
        prompt: 'Fantasy digital art, D&D character portrait, oil painting style',
    },
    { id: 'cyberpunk', labelKey: 'characters.presets.cyberpunk', prompt: 'Cyberpunk, neon lights, futuristic, high tech' },
    { id: 'sketch', labelKey: 'characters.presets.sketch', prompt: 'Pencil sketch, charcoal drawing, artistic, monochrome' },
    { id: 'pixel', labelKey: 'characters.presets.pixel', prompt: 'Pixel art, 16-bit, retro game style' },
];
