// The request for generated lore. Sent to the model in English whatever the interface's language.
export function lorePrompt(name: string, tagNames: string[]): string {
    const middle = tagNames.length > 0 ? `Tags: ${tagNames.join(', ')}` : 'Type: Location';
    return `Generate detailed lore for: ${name}. ${middle}. Create a rich, immersive description.`;
}
