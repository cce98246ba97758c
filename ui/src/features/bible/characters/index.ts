// The characters view's own chunk, loaded when the view first opens.
import './characters.css';
export { CharacterProfileView } from './CharacterProfileView';
export { CharactersSidebar } from './CharactersSidebar';
