// The page and the backend name the same commands: every command the client calls is in the
// backend's command table, run in the mode the client expects.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import { COMMAND_MODES, type CommandMode } from './commandClient';

const TABLE = join(__dirname, '../../../src/app/command_table.cpp');

/** The names of one of the table's lists, `name[] = { "a", "b", … };`. */
function namesOf(source: string, list: string): string[] {
    const block = new RegExp(`\\b${list}\\[\\]\\s*=\\s*\\{([^}]*)\\}`).exec(source);
    if (!block) throw new Error(`the command table has no list ${list}`);
    return [...(block[1] ?? '').matchAll(/"([^"]+)"/g)].map((m) => m[1] as string);
}

function backendModes(source: string): Map<string, CommandMode> {
    const modes = new Map<string, CommandMode>();
    for (const name of namesOf(source, 'at_once_names')) modes.set(name, 'atOnce');
    for (const name of namesOf(source, 'task_names')) modes.set(name, 'task');
    return modes;
}

function mismatches(client: Record<string, CommandMode>, backend: Map<string, CommandMode>): string[] {
    return Object.entries(client).flatMap(([name, mode]) => {
        const theirs = backend.get(name);
        if (!theirs) return [`${name}: not in the backend's table`];
        return theirs === mode ? [] : [`${name}: the client expects ${mode}, the backend runs it as ${theirs}`];
    });
}

describe('command contract', () => {
    it("holds the client's commands and modes to the backend's table", () => {
        const backend = backendModes(readFileSync(TABLE, 'utf8'));
        expect(backend.size).toBeGreaterThan(100);
        expect(mismatches(COMMAND_MODES, backend)).toEqual([]);
    });

    it('names a command the table lacks and a mode that differs', () => {
        const backend = backendModes(`
            constexpr std::string_view at_once_names[] = {
                "get_books", // a comment
                "create_book",
            };
            constexpr std::string_view task_names[] = {
                "delete_book",
            };`);
        expect(backend).toEqual(new Map([['get_books', 'atOnce'], ['create_book', 'atOnce'], ['delete_book', 'task']]));
        expect(mismatches({ get_books: 'atOnce', delete_book: 'atOnce', get_nodes: 'atOnce' }, backend)).toEqual([
            'delete_book: the client expects atOnce, the backend runs it as task',
            "get_nodes: not in the backend's table",
        ]);
    });
});
