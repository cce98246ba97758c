// The colours a tag can take, the first being the default, and how a chip draws one.
export const tagColorPalette = ['#3B82F6', '#EF4444', '#10B981', '#F59E0B', '#8B5CF6', '#EC4899', '#6B7280', '#06B6D4'];

export const DEFAULT_TAG_COLOR = tagColorPalette[0] as string;
/** A tag stored without a colour is drawn grey. */
export const NO_TAG_COLOR = '#6B7280';

export function tagColor(color: string | null | undefined): string {
    return color || NO_TAG_COLOR;
}

/** Chip colours: the tag's colour as text, with alpha "20" as background and "40" as border. */
export function chipStyle(color: string | null | undefined): { color: string; backgroundColor: string; borderColor: string } {
    const c = tagColor(color);
    return { color: c, backgroundColor: `${c}20`, borderColor: `${c}40` };
}
