// The eight missions of the guided tour: the element each one highlights and where it leads.
import type { SettingsCategory, SummarySection, ViewId } from '../../lib/views';

export interface MissionAction {
    view: ViewId;
    settingsCategory?: SettingsCategory;
    summarySection?: SummarySection;
    /** The scene of the sample book that the mission opens. */
    nodeTitle?: string;
}

export interface TourMission {
    id: string;
    /** The id of the element the mission highlights. */
    anchor: string;
    action: MissionAction;
}

const THE_DEVICE: MissionAction = { view: 'chapters', nodeTitle: 'The Device' };

export const tourMissions: readonly TourMission[] = [
    { id: 'mission1', anchor: 'ai-provider--cloud', action: { view: 'settings', settingsCategory: 'ai' } },
    { id: 'mission2', anchor: 'summary--details', action: { view: 'summary', summarySection: 'details' } },
    { id: 'mission3', anchor: 'chapter-tree', action: { view: 'chapters' } },
    { id: 'mission4', anchor: 'editor-main', action: THE_DEVICE },
    { id: 'mission5', anchor: 'chat-input', action: THE_DEVICE },
    { id: 'mission6', anchor: 'ai-continue-writing', action: { view: 'chapters' } },
    { id: 'mission7', anchor: 'research-new-card', action: { view: 'research' } },
    { id: 'mission8', anchor: 'summary--history', action: { view: 'summary', summarySection: 'history' } },
];

/** The mission at a stored index; one out of range (an older or edited record) gives the nearest. */
export function missionIndex(stored: number): number {
    return Number.isInteger(stored) ? Math.max(0, Math.min(stored, tourMissions.length - 1)) : 0;
}

/** The frame's setters a mission's place is opened with. */
export interface PlaceSetters {
    setActiveView: (view: ViewId) => void;
    setActiveSettingsCategory: (category: SettingsCategory) => void;
    setActiveSummarySection: (section: SummarySection) => void;
}

/** Opens the mission's view, with its settings category or summary section; the scene is the caller's. */
export function showPlace(action: MissionAction, setters: PlaceSetters): void {
    setters.setActiveView(action.view);
    if (action.settingsCategory) setters.setActiveSettingsCategory(action.settingsCategory);
    if (action.summarySection) setters.setActiveSummarySection(action.summarySection);
}
