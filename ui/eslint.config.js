// Lint of the interface: typescript-eslint's recommended rules, the rules of hooks, and the layer
// order app → features → components → lib. A feature reaches another feature only through its
// index; nothing below app reaches up.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const UP_TO_APP = { regex: '^(\\.\\./)+app(/|$)', message: 'Only the app layer imports the app layer.' };
const UP_TO_FEATURES = { regex: '^(\\.\\./)+features(/|$)', message: 'Features sit above components and lib.' };
const UP_TO_COMPONENTS = { regex: '^(\\.\\./)+components(/|$)', message: 'Components sit above lib.' };
const INTO_FEATURE = { message: 'Reach another feature through its index, not its files.' };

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
        rules: { 'no-restricted-imports': ['error', { patterns: [UP_TO_APP, UP_TO_FEATURES, UP_TO_COMPONENTS] }] },
    },
    {
        files: ['src/components/**/*.{ts,tsx}'],
        ignores: ['src/**/*.test.{ts,tsx}'],
        rules: { 'no-restricted-imports': ['error', { patterns: [UP_TO_APP, UP_TO_FEATURES] }] },
    },
    // From a feature's own folder "../x/y" is another feature's file; from one of its subfolders
    // that is "../../x/y". Lib and components lie one level further up and stay open.
    {
        files: ['src/features/*/*.{ts,tsx}'],
        ignores: ['src/**/*.test.{ts,tsx}'],
        rules: {
            'no-restricted-imports': [
                'error',
                { patterns: [UP_TO_APP, { regex: '^\\.\\./(?!\\.\\.)[^/]+/.+', message: INTO_FEATURE.message }] },
            ],
        },
    },
    {
        files: ['src/features/*/*/**/*.{ts,tsx}'],
        ignores: ['src/**/*.test.{ts,tsx}'],
        rules: {
            'no-restricted-imports': [
                'error',
                {
                    patterns: [
                        UP_TO_APP,
                        { regex: '^\\.\\./\\.\\./(?!\\.\\.)[^/]+/.+', message: INTO_FEATURE.message },
                    ],
                },
            ],
        },
    },
    {
        files: ['src/app/**/*.{ts,tsx}'],
        ignores: ['src/**/*.test.{ts,tsx}'],
        rules: {
            'no-restricted-imports': [
                'error',
                { patterns: [{ regex: '^\\.\\./features/[^/]+/.+', message: INTO_FEATURE.message }] },
            ],
        },
    },
);
