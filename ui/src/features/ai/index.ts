import './ai.css';
export {
    AIInteractionProvider,
    checkAIReadiness,
    useAIInteraction,
    useOptionalAIInteraction,
    type AIInteraction,
} from './AIInteractionProvider';
export { isAINotConfiguredError, reportAIFailure, showAINotConfiguredNotice } from './aiErrors';
