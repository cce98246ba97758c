// The guided tour's floating panel: the current mission's title and text, Show Me, Skip, Next or
// Finish, and the progress through the eight missions. It can be dragged by its header and shrunk to
// a "Resume Tutorial" pill; while the tour runs, each mission opens its view by itself.
import { Minus } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import type { Book, Node } from '../../lib/records';
import type { SettingsCategory, SummarySection, ViewId } from '../../lib/views';
import { highlight, whenShown } from './highlight';
import { missionIndex, showPlace, tourMissions, type TourMission } from './tourMissions';
import { useTutorialProgress } from './tutorialProgress';
import './tour.css';

export interface TutorialMissionPanelProps {
    setActiveView: (view: ViewId) => void;
    setActiveSettingsCategory: (category: SettingsCategory) => void;
    setActiveSummarySection: (section: SummarySection) => void;
    onSelectNode: (node: Node) => void;
    activeBook: Book | null;
}

const START_FROM_RIGHT = 350;
const START_FROM_TOP = 80;
/** A window narrowed until the panel's left edge is this close to its right edge moves the panel back in. */
const MIN_VISIBLE = 100;
const BACK_FROM_RIGHT = 340;

interface Position {
    x: number;
    y: number;
}

/** Keeps the panel inside the window, whatever its size. */
function onScreen({ x, y }: Position, size: { width: number; height: number }): Position {
    return {
        x: Math.max(0, Math.min(x, window.innerWidth - size.width)),
        y: Math.max(0, Math.min(y, window.innerHeight - size.height)),
    };
}

export function TutorialMissionPanel({
    setActiveView,
    setActiveSettingsCategory,
    setActiveSummarySection,
    onSelectNode,
    activeBook,
}: TutorialMissionPanelProps) {
    const { t } = useTranslation();
    const done = useTutorialProgress((s) => s.hasCompletedOnboarding);
    const stored = useTutorialProgress((s) => s.currentMission);
    const { advanceMission, completeOnboarding } = useTutorialProgress.getState();
    const [minimized, setMinimized] = useState(false);
    const [position, setPosition] = useState<Position>(() => ({
        x: window.innerWidth - START_FROM_RIGHT,
        y: START_FROM_TOP,
    }));
    const panel = useRef<HTMLElement>(null);
    const endHighlight = useRef<() => void>(() => {});

    const index = missionIndex(stored);
    const mission = tourMissions[index] as TourMission;
    const last = index === tourMissions.length - 1;
    const sceneBook = mission.action.nodeTitle ? (activeBook?.id ?? null) : null;

    // The mission's place: its view first, then the scene it opens once the book is known.
    const navigate = (target: TourMission) => {
        showPlace(target.action, { setActiveView, setActiveSettingsCategory, setActiveSummarySection });
        const { nodeTitle } = target.action;
        if (!nodeTitle || !activeBook) return;
        api.getNodes(activeBook.id)
            .then((nodes) => {
                const scene = nodes.find((node) => node.title === nodeTitle);
                if (scene) onSelectNode(scene);
            })
            .catch((error: unknown) => console.error('Failed to navigate to scene:', errorText(error)));
    };
    const navigateRef = useRef(navigate);
    useEffect(() => {
        navigateRef.current = navigate;
    });

    // At start, at every new mission and when restored, the running tour opens the mission's place.
    useEffect(() => {
        if (done || minimized) return;
        navigateRef.current(mission);
    }, [mission, done, minimized, sceneBook]);

    useEffect(() => () => endHighlight.current(), [mission]);

    useEffect(() => {
        const onResize = () =>
            setPosition((at) =>
                window.innerWidth - at.x < MIN_VISIBLE ? { ...at, x: window.innerWidth - BACK_FROM_RIGHT } : at,
            );
        window.addEventListener('resize', onResize);
        return () => window.removeEventListener('resize', onResize);
    }, []);

    if (done) return null;

    const startDrag = (event: ReactMouseEvent) => {
        if (event.button !== 0 || (event.target as Element).closest('button')) return;
        event.preventDefault();
        const from = { x: event.clientX - position.x, y: event.clientY - position.y };
        const size = panel.current?.getBoundingClientRect() ?? { width: 0, height: 0 };
        const body = document.body.style;
        const selection = body.userSelect;
        body.userSelect = 'none';
        const move = (e: MouseEvent) => setPosition(onScreen({ x: e.clientX - from.x, y: e.clientY - from.y }, size));
        const stop = () => {
            body.userSelect = selection;
            window.removeEventListener('mousemove', move);
            window.removeEventListener('mouseup', stop);
        };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', stop);
    };

    // The view opened may still be loading its code or its data: the highlight waits for the
    // mission's element, however long the view takes, until the author moves on.
    const showMe = () => {
        navigate(mission);
        endHighlight.current();
        endHighlight.current = whenShown(mission.anchor, () => {
            endHighlight.current = highlight(mission.anchor);
        });
    };

    const style = { left: position.x, top: position.y };
    if (minimized)
        return (
            <div ref={panel as never} className="tour-pill" style={style} onMouseDown={startDrag}>
                <button type="button" className="btn btn-primary btn-small" onClick={() => setMinimized(false)}>
                    {t('tutorial.actions.resume')}
                </button>
            </div>
        );

    const progress = ((index + 1) / tourMissions.length) * 100;
    return (
        <section ref={panel} className="tour-panel" style={style} aria-labelledby="tour-mission-title">
            <header className="tour-header" onMouseDown={startDrag}>
                <h2 id="tour-mission-title">{t(`tutorial.${mission.id}.title`)}</h2>
                <button
                    type="button"
                    className="icon-button"
                    aria-label={t('tutorial.actions.minimize')}
                    title={t('tutorial.actions.minimize')}
                    onClick={() => setMinimized(true)}
                >
                    <Minus size={16} aria-hidden />
                </button>
            </header>
            <p className="tour-text">{t(`tutorial.${mission.id}.content`)}</p>
            <div className="tour-actions">
                <button type="button" className="btn btn-secondary btn-small" onClick={showMe}>
                    {t('tutorial.actions.showMe')}
                </button>
                <span className="spacer" />
                {!last && (
                    <button type="button" className="btn btn-ghost btn-small" onClick={completeOnboarding}>
                        {t('tutorial.actions.skip')}
                    </button>
                )}
                <button
                    type="button"
                    className="btn btn-primary btn-small"
                    onClick={last ? completeOnboarding : advanceMission}
                >
                    {last ? t('tutorial.actions.finish') : t('tutorial.actions.next')}
                </button>
            </div>
            <div
                className="tour-progress"
                role="progressbar"
                aria-label={t('tutorial.progress')}
                aria-valuemin={1}
                aria-valuemax={tourMissions.length}
                aria-valuenow={index + 1}
            >
                <div className="tour-progress-fill" style={{ width: `${progress}%` }} />
            </div>
        </section>
    );
}
