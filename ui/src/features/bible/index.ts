// The story bible's screens. Each comes with its first opening, in a chunk of its own: the frame
// wraps these loaders, so nothing of the bible is fetched with the page.
export const loadCharacterViews = () => import('./characters');
export const loadSettingsLoreSidebar = () => import('./lore/SettingsLoreSidebar').then((m) => m.SettingsLoreSidebar);
export const loadSettingProfileView = () => import('./lore/SettingProfileView').then((m) => m.SettingProfileView);
export const loadTimelineSidebar = () => import('./timeline/TimelineSidebar').then((m) => m.TimelineSidebar);
export const loadTimelineEventView = () => import('./timeline/TimelineEventView').then((m) => m.TimelineEventView);
export const loadTagManager = () => import('./tags/TagManager').then((m) => m.TagManager);
