// The entity report posted into the book's conversation, written as Markdown.
import type { ExtractedEntity } from '../../../lib/records';

/** Groups in the order of their first entity. */
export function entityReport(title: string, entities: ExtractedEntity[]): string {
    const groups = new Map<string, ExtractedEntity[]>();
    for (const entity of entities) {
        const group = groups.get(entity.type);
        if (group) group.push(entity);
        else groups.set(entity.type, [entity]);
    }
    let report = `## ${title}\n\n`;
    report += `I've analyzed your text and identified **${entities.length}** entities:\n\n`;
    for (const [type, members] of groups) {
        report += `### ${type}s\n`;
        for (const entity of members) report += `- **${entity.name}**: ${entity.context}\n`;
        report += '\n';
    }
    report += '\nFeel free to ask me questions about these entities or request additional analysis!';
    return report;
}
