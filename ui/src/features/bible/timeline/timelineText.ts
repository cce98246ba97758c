// What the timeline screens write for others to read: the consistency report posted to the book's
// conversation, and the plan that makes an event known to every character.
import type { AwarenessLevel, EventCharacter, Node, TimelineIssue } from '../../../lib/records';

/** The report as one assistant message: heading, blank line, count, blank line, one line per issue. */
export function consistencyReport(title: string, issues: TimelineIssue[]): string {
    const head = [`## ${title}`, '', `Found ${issues.length} potential issues:`, ''].join('\n');
    return `${head}\n${issues.map((i) => `- **${i.issue_type}**: ${i.description} (Severity: ${i.severity})\n`).join('')}`;
}

export type WidelyKnownStep =
    | { kind: 'link'; characterId: string }
    | { kind: 'raise'; characterId: string; perspectiveNotes: string | null };

/**
 * Every character who does not know of the event learns about it: the unlinked are linked as
 * "learned_about", the unaware raised to it with their notes kept; present and already-knowing
 * characters stay as they are, so a second run has nothing to do.
 */
export function widelyKnownSteps(characters: Pick<Node, 'id'>[], linked: EventCharacter[]): WidelyKnownStep[] {
    const byId = new Map(linked.map((c) => [c.character_id, c]));
    const steps: WidelyKnownStep[] = [];
    for (const { id } of characters) {
        const link = byId.get(id);
        if (!link) steps.push({ kind: 'link', characterId: id });
        else if (link.awareness_level === 'unaware')
            steps.push({ kind: 'raise', characterId: id, perspectiveNotes: link.perspective_notes });
    }
    return steps;
}

/** The dot of an awareness level; anything unknown counts as unaware. */
export function awarenessClass(level: AwarenessLevel | string): string {
    return level === 'present' ? 'is-present' : level === 'learned_about' ? 'is-learned' : 'is-unaware';
}
