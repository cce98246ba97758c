export { AUTOSAVE_DELAY_MS, sameValues, type AutosaveStatus } from './autosave';
export { AutosaveIndicator, useAutosave, type Autosave, type UseAutosaveOptions } from './useAutosave';
