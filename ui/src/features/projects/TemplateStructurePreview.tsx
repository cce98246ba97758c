import { FileText, Folder } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { TemplateNode } from './projectTemplates';

/** One node of a template with its children below it, indented with a rule. */
export function TemplateStructurePreview({ node, depth }: { node: TemplateNode; depth: number }) {
    const { t } = useTranslation();
    const Icon = node.type === 'section' ? Folder : FileText;
    return (
        <li className="template-node" data-depth={depth}>
            <div className={`template-node-card is-${node.type}`}>
                <Icon size={16} className="template-node-icon" aria-label={t(`projects.wizard.${node.type}`)} />
                <div>
                    <div className="template-node-title">{node.title}</div>
                    <div className="template-node-description">{node.description}</div>
                </div>
            </div>
            {node.children && node.children.length > 0 && (
                <ul className="template-node-children">
                    {node.children.map((child, index) => (
                        <TemplateStructurePreview key={index} node={child} depth={depth + 1} />
                    ))}
                </ul>
            )}
        </li>
    );
}
