// The form pieces the story bible's screens and the book's details share: autosave with its
// indicator, picture checks and reading, saved picture styles and the styled picture form.
import './forms.css';

export { AUTOSAVE_DELAY_MS, sameValues, type AutosaveStatus } from './autosave';
export {
    COVER_MAX_BYTES,
    PORTRAIT_MAX_BYTES,
    pictureKind,
    readPictureBytes,
    refusePicture,
    usePictureUrl,
    type PictureRefusal,
} from './pictures';
export { AutosaveIndicator, useAutosave, type Autosave, type UseAutosaveOptions } from './useAutosave';
export { SaveStyleRow, StylePicker, useProjectStyles, type StyleTab } from './styles/ProjectStyles';
export { StyledPictureForm, useStyleChoice } from './styles/StyledPictureForm';
