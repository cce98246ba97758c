// Lint of the interface: typescript-eslint's recommended rules, the rules of hooks, and the layer
// order app → features → components → lib. A feature reaches another feature only through its
// index, and only a feature of a lower tier (FEATURE_TIERS, written out in README.md); nothing below
// app reaches up. Import expressions (code loaded on first use) are held to the same rules as static
// imports.
import { readdirSync } from 'node:fs';

import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Each feature may use the features of the tiers below its own, never its own tier or above.
export const FEATURE_TIERS = [
    ['ai', 'forms', 'help', 'projects', 'theme', 'tour', 'tree', 'updates'],
    ['chat', 'editor', 'report', 'research'],
    ['bible'],
    ['book', 'settings'],
];

const UP_TO_APP = { regex: '^(\\.\\./)+app(/|$)', message: 'Only the app layer imports the app layer.' };
const UP_TO_FEATURES = { regex: '^(\\.\\./)+features(/|$)', message: 'Features sit above components and lib.' };
const UP_TO_COMPONENTS = { regex: '^(\\.\\./)+components(/|$)', message: 'Components sit above lib.' };
const INTO_FEATURE = 'Reach another feature through its index, not its files.';

/** "../" repeated: how a file `depth` folders below src/features reaches the features folder. */
const up = (depth) => '(\\.\\./)'.concat(`{${depth}}`);

/** The features a feature may not use: its own tier and every tier above. */
function barredFeatures(feature) {
    const tier = FEATURE_TIERS.findIndex((names) => names.includes(feature));
    return FEATURE_TIERS.slice(tier).flat().filter((name) => name !== feature);
}

/**
 * The same patterns as no-restricted-imports, as selectors of import expressions. The selector
 * language ends a regular expression at its first slash, so slashes are written as \x2F.
 */
function importExpressionRules(patterns) {
    return patterns.map(({ regex, message }) => ({
        selector: `ImportExpression[source.value=/${regex.replaceAll('/', '\\x2F')}/]`,
        message,
    }));
}

function restrictions(patterns) {
    return {
        'no-restricted-imports': ['error', { patterns }],
        'no-restricted-syntax': ['error', ...importExpressionRules(patterns)],
    };
}

const featureNames = FEATURE_TIERS.flat();
// A feature without a tier would escape the order: lint refuses to run until it has one.
for (const folder of readdirSync(`${import.meta.dirname}/src/features`)) {
    if (!featureNames.includes(folder)) throw new Error(`The feature ${folder} has no tier in FEATURE_TIERS.`);
}

// A feature's files lie one, two or three folders below src/features; from depth d another feature is
// "../" d times, and anything past its name is a file of it.
const featureBlocks = featureNames.flatMap((feature) =>
    [1, 2, 3].map((depth) => {
        const barred = barredFeatures(feature);
        const patterns = [
            UP_TO_APP,
            { regex: `^${up(depth)}(?!\\.\\.)[^/]+/.+`, message: INTO_FEATURE },
            ...(barred.length > 0
                ? [
                      {
                          regex: `^${up(depth)}(${barred.join('|')})(/|$)`,
                          message: `The feature ${feature} may use only the features of lower tiers (ui/README.md).`,
                      },
                  ]
                : []),
        ];
        return {
            files: [`src/features/${feature}/${'*/'.repeat(depth - 1)}*.{ts,tsx}`],
            ignores: ['src/**/*.test.{ts,tsx}'],
            rules: restrictions(patterns),
        };
    }),
);

export default tseslint.config(
    { ignores: ['dist', 'node_modules'] },
    js.configs.recommended,
    ...tseslint.configs.recommended,
    {
        files: ['**/*.{ts,tsx}'],
        languageOptions: { globals: { ...globals.browser, ...globals.node } },
        plugins: { 'react-hooks': reactHooks },
        rules: {
            ...reactHooks.configs.recommended.rules,
            '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
        },
    },
    {
        files: ['src/lib/**/*.{ts,tsx}'],
        ignores: ['src/**/*.test.{ts,tsx}'],
        rules: restrictions([UP_TO_APP, UP_TO_FEATURES, UP_TO_COMPONENTS]),
    },
    {
        files: ['src/components/**/*.{ts,tsx}'],
        ignores: ['src/**/*.test.{ts,tsx}'],
        rules: restrictions([UP_TO_APP, UP_TO_FEATURES]),
    },
    ...featureBlocks,
    {
        files: ['src/app/**/*.{ts,tsx}'],
        ignores: ['src/**/*.test.{ts,tsx}'],
        rules: restrictions([{ regex: '^\\.\\./features/[^/]+/.+', message: INTO_FEATURE }]),
    },
);
