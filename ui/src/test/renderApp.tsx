import { render } from '@testing-library/react';

import { InterfaceRoot } from '../app/InterfaceRoot';
import type { Book } from '../lib/records';
import { initialResearch, useResearch } from '../features/research';
import { useTutorialProgress } from '../features/tour';
import { initialWorkspace, useWorkspace } from '../lib/workspace';
import { installFakeBridge, type CommandHandler } from './fakeBridge';

export function book(id: string, title: string, extra: Partial<Book> = {}): Book {
    return {
        id,
        title,
        author: null,
        description: null,
        elevator_pitch: null,
        genre: null,
        theme: null,
        project_type: 'fiction',
        language: null,
        point_of_view: null,
        tense: null,
        ...extra,
    };
}

/**
 * The whole interface over a fake bridge; the updater finds no update and no provider is set. The
 * guided tour counts as finished unless `tour` asks for it (a first start, or the mission given).
 */
export function renderApp(handlers: Record<string, CommandHandler> = {}, { tour }: { tour?: { mission: number } } = {}) {
    const bridge = installFakeBridge({
        'plugin:updater|check': () => null,
        get_llm_provider: () => null,
        ...handlers,
    });
    // The workspace lives as long as the page: start each test from a fresh page.
    useWorkspace.setState(initialWorkspace(), true);
    useResearch.setState(initialResearch(), true);
    useTutorialProgress.setState({ hasCompletedOnboarding: !tour, currentMission: tour?.mission ?? 0 });
    const view = render(<InterfaceRoot />);
    return { bridge, ...view };
}
