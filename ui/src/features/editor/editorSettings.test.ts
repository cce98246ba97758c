import { renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { DEFAULT_EDITOR_SETTINGS, EDITOR_SETTINGS_KEY, useEditorSettings } from './editorSettings';

describe('stored editor settings', () => {
    it.each([
        ['a known width', JSON.stringify({ editorWidth: 'wide', fontSize: 20 }), { editorWidth: 'wide', fontSize: 20 }],
        ['a width nobody knows', JSON.stringify({ editorWidth: 'huge' }), { editorWidth: 'full' }],
        ['no settings', null, DEFAULT_EDITOR_SETTINGS],
        ['broken text', '{"editorWidth":', DEFAULT_EDITOR_SETTINGS],
    ])('read %s', (_name, stored, expected) => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        if (stored !== null) localStorage.setItem(EDITOR_SETTINGS_KEY, stored);
        const { result } = renderHook(() => useEditorSettings());
        expect(result.current.settings).toMatchObject(expected);
    });
});
