// Kept in a module of its own so that it loads only when the user asks for a restart.
import { invokeCommand } from './bridge';

export function restartApp(): Promise<void> {
    return invokeCommand<void>('plugin:process|restart', {});
}
