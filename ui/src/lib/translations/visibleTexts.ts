// Finding texts a component shows without the translation lookup, for the check of the test suite:
// text between tags, the attributes a reader sees or hears, and notification texts.
import ts from 'typescript';

const VISIBLE_ATTRIBUTES = new Set(['title', 'aria-label', 'placeholder', 'alt', 'label', 'aria-description']);
const WORDS = /\p{L}/u;
// An example file name ("my-book.json") reads the same in every language.
const FILE_NAME = /^[\w-]+\.[a-z0-9]+$/;

export interface Literal {
    line: number;
    text: string;
}

function literalText(node: ts.Node | undefined): string | null {
    if (!node) return null;
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
    if (ts.isTemplateExpression(node)) return node.head.text + node.templateSpans.map((s) => s.literal.text).join('');
    if (ts.isJsxExpression(node)) return literalText(node.expression);
    return null;
}

/** `toast(…)` and `toast.error(…)` and the like. */
function isNotification(call: ts.CallExpression): boolean {
    const callee = call.expression;
    if (ts.isIdentifier(callee)) return callee.text === 'toast';
    return ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && callee.expression.text === 'toast';
}

/** Every literal text with a letter in it that the source would put on screen. */
export function visibleLiterals(source: string, fileName = 'component.tsx'): Literal[] {
    const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
    const found: Literal[] = [];
    const add = (node: ts.Node, text: string | null) => {
        if (text === null || !WORDS.test(text) || FILE_NAME.test(text.trim())) return;
        found.push({ line: file.getLineAndCharacterOfPosition(node.getStart()).line + 1, text: text.trim() });
    };
    const visit = (node: ts.Node) => {
        if (ts.isJsxText(node)) add(node, node.text);
        else if (ts.isJsxExpression(node) && ts.isJsxElement(node.parent)) add(node, literalText(node.expression));
        else if (ts.isJsxAttribute(node) && VISIBLE_ATTRIBUTES.has(node.name.getText(file))) add(node, literalText(node.initializer));
        else if (ts.isCallExpression(node) && isNotification(node)) add(node, literalText(node.arguments[0]));
        ts.forEachChild(node, visit);
    };
    visit(file);
    return found;
}
